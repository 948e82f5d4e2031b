#include "io/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/decoders.h"

// Plain files are read with read(), not mapped: the copy it costs is small
// beside the parsing, and a mapping turns a failed disk read or a file
// truncated under us into SIGBUS instead of an error message.

namespace {

// Sizes of the blocks read from the file and of the decompressed blocks. They
// stay well inside the L2 cache: larger blocks make the kernel's copy and the
// inflater's writes miss it, and the reader gets slower, not faster.
constexpr std::size_t kRawBlock = 1 << 16;
constexpr std::size_t kDecodedBlock = 1 << 17;
std::size_t g_block_bytes = 0;  // set_input_block_bytes; 0 for the sizes above

// The first block, as read and as decoded, holds at least this many bytes
// (or the whole data), so that the magic bytes of every format are in it: a
// pipe may hand over fewer in one read, a gzip member may hold fewer.
constexpr std::size_t kMagicBytes = 6;

class FdSource : public ByteSource {
 public:
  FdSource(int fd, bool owned, const std::string& path)
      : fd_(fd), owned_(owned), path_(path), id_(file_id(fd)) {
    // A regular file's size is known, less what was read from the
    // descriptor before (standard input may come part read).
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      const off_t at = ::lseek(fd_, 0, SEEK_CUR);
      size_ = st.st_size - (at > 0 ? at : 0);
      if (size_ < 0) size_ = 0;
    }
  }
  ~FdSource() override {
    if (owned_) ::close(fd_);
  }
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  std::int64_t size() const override { return size_; }
  std::size_t read(char* dst, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, dst, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw IoError(IoStep::read, path_, last_error());
    }
  }
  FileId id() const override { return id_; }

 private:
  int fd_;
  bool owned_;
  std::string path_;
  FileId id_;
  std::int64_t size_ = -1;
};

class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(text_.size()); }
  std::size_t read(char* dst, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - at_);
    std::memcpy(dst, text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

}  // namespace

DataKind sniff_kind(std::string_view head) {
  const auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (head.empty()) return DataKind::empty;
  if (head[0] == '>') return DataKind::fasta;
  if (head[0] == '@') return DataKind::fastq;
  if (starts("\x1f\x8b")) return DataKind::gzip;
  if (starts("BZh") && head.size() >= 4 && head[3] >= '1' && head[3] <= '9') return DataKind::bzip2;
  if (starts(std::string_view("\xfd"
                              "7zXZ\0",
                              6)))
    return DataKind::xz;
  if (starts("\x28\xb5\x2f\xfd")) return DataKind::zstd;
  // A skippable frame (magic 50 2a 4d 18 .. 5f 2a 4d 18), as pzstd writes
  // one first, begins zstd data too.
  if (head.size() >= 4 && (static_cast<unsigned char>(head[0]) & 0xf0) == 0x50 &&
      head.substr(1, 3) == "\x2a\x4d\x18")
    return DataKind::zstd;
  return DataKind::other;
}

const char* kind_name(DataKind kind) {
  switch (kind) {
    case DataKind::empty:
      return "empty";
    case DataKind::fasta:
      return "FASTA";
    case DataKind::fastq:
      return "FASTQ";
    case DataKind::gzip:
      return "gzip";
    case DataKind::bzip2:
      return "bzip2";
    case DataKind::xz:
      return "xz";
    case DataKind::zstd:
      return "zstd";
    case DataKind::other:
      break;
  }
  return "other";
}

DataKind data_kind(InputStream& in) {
  in.peek();
  return sniff_kind(in.buffer().head());
}

bool RawInput::refill() {
  avail = 0;
  if (eof) return false;
  avail = source->read(block.data(), block.size());
  taken.fetch_add(avail, std::memory_order_relaxed);
  next = block.data();
  eof = avail == 0;
  return !eof;
}

void RawInput::fail(std::error_code why) const { throw IoError(IoStep::read, *path, why); }

InputBuf::InputBuf(std::unique_ptr<ByteSource> source, std::string path, bool detect_compression)
    : source_(std::move(source)), path_(std::move(path)), detect_compression_(detect_compression) {
  raw_.source = source_.get();
  raw_.path = &path_;
  raw_.block.resize(g_block_bytes ? std::max(g_block_bytes, kMagicBytes) : kRawBlock);
  decoded_bytes_ = g_block_bytes ? std::max(g_block_bytes, kMagicBytes) : kDecodedBlock;
}

InputBuf::~InputBuf() = default;

InputBuf::int_type InputBuf::underflow() {
  if (gptr() == egptr() && !fill()) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

bool InputBuf::fill() {
  if (!started_) return start();
  if (decoder_) {
    const std::size_t n = decoder_->decode(raw_, decoded_.data(), decoded_.size());
    setg(decoded_.data(), decoded_.data(), decoded_.data() + n);
    return n > 0;
  }
  raw_.refill();
  char* const block = raw_.block.data();
  setg(block, block, block + raw_.avail);
  raw_.avail = 0;
  return egptr() != gptr();
}

std::size_t InputBuf::read_into(char* dst, std::size_t size) {
  if (size == 0) return 0;
  if (gptr() == egptr()) {
    if (started_ && !decoder_) {
      if (raw_.eof) return 0;
      const std::size_t n = source_->read(dst, size);
      raw_.taken.fetch_add(n, std::memory_order_relaxed);
      raw_.eof = n == 0;
      return n;
    }
    if (!fill()) return 0;
  }
  const std::size_t n = std::min(size, static_cast<std::size_t>(egptr() - gptr()));
  std::memcpy(dst, gptr(), n);
  setg(eback(), gptr() + n, egptr());
  return n;
}

// The format is decided on the first block, so that opening never reads.
bool InputBuf::start() {
  started_ = true;
  char* const block = raw_.block.data();
  std::size_t n = 0;
  while (n < kMagicBytes) {
    const std::size_t got = source_->read(block + n, raw_.block.size() - n);
    raw_.taken.fetch_add(got, std::memory_order_relaxed);
    if (got == 0) {
      raw_.eof = true;
      break;
    }
    n += got;
  }
  const std::size_t head_size = std::min(n, kMagicBytes);
  const DataKind raw_kind = sniff_kind(std::string_view(block, head_size));
  if (detect_compression_) {
    if (raw_kind == DataKind::gzip) decoder_ = make_gzip_decoder();
    if (raw_kind == DataKind::bzip2) decoder_ = make_bzip2_decoder();
    if (raw_kind == DataKind::xz) decoder_ = make_xz_decoder();
    if (raw_kind == DataKind::zstd) decoder_ = make_zstd_decoder();
    if (decoder_) compression_ = raw_kind;
  }
  if (!decoder_) {
    head_.assign(block, head_size);
    setg(block, block, block + n);
    return n > 0;
  }
  raw_.next = block;
  raw_.avail = n;
  decoded_.resize(decoded_bytes_);
  std::size_t made = 0;
  while (made < kMagicBytes) {
    const std::size_t got = decoder_->decode(raw_, decoded_.data() + made, decoded_.size() - made);
    if (got == 0) break;
    made += got;
  }
  head_.assign(decoded_.data(), std::min(made, kMagicBytes));
  setg(decoded_.data(), decoded_.data(), decoded_.data() + made);
  return made > 0;
}

InputStream::InputStream(std::unique_ptr<ByteSource> source, std::string path,
                         bool detect_compression)
    : std::istream(nullptr), buf_(std::move(source), std::move(path), detect_compression) {
  rdbuf(&buf_);
  exceptions(std::ios::badbit);
}

void set_input_block_bytes(std::size_t bytes) { g_block_bytes = bytes; }

std::unique_ptr<InputStream> open_input(const std::string& path, bool detect_compression) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IoError(IoStep::open, path, last_error());
  return std::make_unique<InputStream>(std::make_unique<FdSource>(fd, true, path), path,
                                       detect_compression);
}

std::unique_ptr<InputStream> open_input_fd(int fd, std::string display_name,
                                           bool detect_compression) {
  auto source = std::make_unique<FdSource>(fd, false, display_name);
  return std::make_unique<InputStream>(std::move(source), std::move(display_name),
                                       detect_compression);
}

std::unique_ptr<InputStream> open_text(std::string text, std::string display_name,
                                       bool detect_compression) {
  return std::make_unique<InputStream>(std::make_unique<TextSource>(std::move(text)),
                                       std::move(display_name), detect_compression);
}
