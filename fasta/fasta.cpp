#include "fasta/fasta.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <streambuf>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

class GzipCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "gzip"; }
  std::string message(int value) const override {
    switch (static_cast<gzip_errc>(value)) {
      case gzip_errc::truncated:
        return "truncated gzip data";
      case gzip_errc::invalid:
        return "invalid gzip data";
      case gzip_errc::checksum:
        return "gzip data fails its checksum";
      case gzip_errc::unsupported:
        return "unsupported gzip compression method";
    }
    return "gzip error";
  }
};

[[noreturn]] void throw_gzip(gzip_errc why) { throw std::system_error(make_error_code(why), "read"); }

// gzip data is inflated by ISA-L's igzip: on a 100 Mb genome it inflates at
// about 0.8 GB/s where zlib manages 0.35, and it streams, where libdeflate
// only inflates whole buffers (a genome's single member would have to be held
// whole). Plain files are read with read(), not mapped: the copy it costs is
// small beside the parsing, and a mapping turns a failed disk read or a file
// truncated under us into SIGBUS instead of an error message.

// Sizes of the blocks read from the file and of the decompressed blocks. They
// stay well inside the L2 cache: larger blocks make the kernel's copy and the
// inflater's writes miss it, and the reader gets slower, not faster.
constexpr std::size_t kRawBlock = 1 << 16;
constexpr std::size_t kInflatedBlock = 1 << 17;
std::size_t g_block_bytes = 0;  // set_input_block_bytes; 0 for the sizes above

// Makes room in `dst` for `more` bytes. A record's sequence can be a whole
// chromosome, and the first touch of fresh memory (a page fault per 4 KiB)
// is the largest cost of reading it: growing by 8 rather than 2 touches
// little more than the record itself, where doubling touches twice as much
// in buffers that are copied and dropped. Capacity that is never written
// costs address space only; beyond 256 MiB growth goes back to doubling.
void make_room(std::string& dst, std::size_t more) {
  if (dst.capacity() - dst.size() >= more) return;
  constexpr std::size_t kSteep = std::size_t{256} << 20;
  const std::size_t factor = dst.capacity() < kSteep ? 8 : 2;
  dst.reserve(std::max(dst.capacity() * factor, dst.size() + more));
}

// Input buffer over a file descriptor, holding either the file's bytes or, when
// they start with the gzip magic 1f 8b, the bytes they decompress to (every
// member of a multi-member file in turn). The decision is taken on the first
// block, so that opening never reads. A failed read() and damaged gzip data
// throw std::system_error("read"), which the istream rethrows because badbit is
// in its exception mask: neither can pass for the end of the data.
class InputBuf : public std::streambuf {
 public:
  // The raw block holds at least the two bytes that tell gzip data.
  InputBuf(int fd, bool detect_gzip)
      : fd_(fd),
        detect_gzip_(detect_gzip),
        raw_(g_block_bytes ? std::max<std::size_t>(g_block_bytes, 2) : kRawBlock),
        inflated_bytes_(g_block_bytes ? g_block_bytes : kInflatedBlock) {}
  ~InputBuf() override { ::close(fd_); }
  InputBuf(const InputBuf&) = delete;
  InputBuf& operator=(const InputBuf&) = delete;

  // Appends the bytes up to the next '\n' to `dst` and consumes them with the
  // '\n'. Returns false when the end of the data ended the line instead.
  bool append_line(std::string& dst) {
    for (;;) {
      char* const begin = gptr();
      const std::size_t avail = static_cast<std::size_t>(egptr() - begin);
      if (const void* nl = std::memchr(begin, '\n', avail)) {
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - begin);
        dst.append(begin, n);
        setg(eback(), begin + n + 1, egptr());
        return true;
      }
      dst.append(begin, avail);
      setg(eback(), egptr(), egptr());
      if (!refill()) return false;
    }
  }

  // Appends the sequence lines that follow, without their line feeds, to
  // `dst`, stopping before the next '>' that begins a line. Returns false when
  // the end of the data ended the record instead.
  bool append_sequence_lines(std::string& dst) {
    bool line_start = true;  // a block can end in the middle of a line
    for (;;) {
      if (gptr() == egptr() && !refill()) return false;
      const char* p = gptr();
      const char* const end = egptr();
      if (line_start && *p == '>') return true;
      // Room for the whole block is made before its lines are appended, so
      // that no line can make the text grow, and what is left per line is a
      // memchr and a copy.
      make_room(dst, static_cast<std::size_t>(end - p));
      bool at_header = false;
      for (;;) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl) {
          dst.append(p, end);
          p = end;
          line_start = false;
          break;
        }
        dst.append(p, nl);
        p = nl + 1;
        if (p == end) {
          line_start = true;
          break;
        }
        if (*p == '>') {
          at_header = true;
          break;
        }
      }
      setg(eback(), const_cast<char*>(p), egptr());
      if (at_header) return true;
    }
  }

  // Hands the sequence lines that follow to `sink`, stopping before the next
  // '>' that begins a line, as append_sequence_lines reads them. Each block's
  // lines are moved together over their line feeds inside the block itself
  // (bytes already consumed are overwritten, so nothing may be put back into
  // the stream), and the joined run goes to the sink: no copy into a growing
  // text, and the moves stay in the cache with the block. Returns false when
  // the end of the data ended the record instead.
  bool stream_sequence_lines(const SequenceSink& sink) {
    bool line_start = true;  // a block can end in the middle of a line
    for (;;) {
      if (gptr() == egptr() && !refill()) return false;
      char* const begin = gptr();
      const char* p = begin;
      const char* const end = egptr();
      if (line_start && *p == '>') return true;
      char* out = begin;
      bool at_header = false;
      for (;;) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* const stop = nl ? nl : end;
        const std::size_t n = static_cast<std::size_t>(stop - p);
        if (out != p) std::memmove(out, p, n);
        out += n;
        if (!nl) {
          p = end;
          line_start = false;
          break;
        }
        p = nl + 1;
        if (p == end) {
          line_start = true;
          break;
        }
        if (*p == '>') {
          at_header = true;
          break;
        }
      }
      setg(eback(), const_cast<char*>(p), egptr());
      if (out != begin) sink(std::string_view(begin, static_cast<std::size_t>(out - begin)));
      if (at_header) return true;
    }
  }

 protected:
  int_type underflow() override {
    if (gptr() == egptr() && !refill()) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

 private:
  // Makes the next block the get area; false at the end of the data.
  bool refill() {
    if (!started_) {
      started_ = true;
      // Two bytes decide; a pipe may hand over fewer in its first read.
      std::size_t n = 0;
      while (n < 2) {
        const std::size_t got = read_block(raw_.data() + n, raw_.size() - n);
        if (got == 0) break;
        n += got;
      }
      if (detect_gzip_ && n >= 2 && static_cast<unsigned char>(raw_[0]) == 0x1f &&
          static_cast<unsigned char>(raw_[1]) == 0x8b) {
        start_gzip(n);
        return inflate_block();
      }
      setg(raw_.data(), raw_.data(), raw_.data() + n);
      return n > 0;
    }
    if (gz_) return inflate_block();
    const std::size_t n = read_block(raw_.data(), raw_.size());
    setg(raw_.data(), raw_.data(), raw_.data() + n);
    return n > 0;
  }

  std::size_t read_block(char* dst, std::size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd_, dst, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
  }

  void start_gzip(std::size_t first_bytes) {
    gz_ = std::make_unique<inflate_state>();
    inflated_.resize(inflated_bytes_);
    isal_inflate_init(gz_.get());
    gz_->crc_flag = ISAL_GZIP;
    gz_->next_in = reinterpret_cast<std::uint8_t*>(raw_.data());
    gz_->avail_in = static_cast<std::uint32_t>(first_bytes);
  }

  // Decompresses the next non-empty block. A member that ends (its checksum
  // and length checked) is followed by the next one, as bgzip writes them;
  // whatever follows the last member must itself be a whole gzip member.
  bool inflate_block() {
    inflate_state& s = *gz_;
    for (;;) {
      if (s.block_state == ISAL_BLOCK_FINISH) {
        if (s.avail_in == 0 && !raw_eof_) refill_compressed();
        if (s.avail_in == 0) return false;
        // Bytes after a member that cannot begin another one are not a
        // truncated member but something else appended to the file.
        if (s.next_in[0] != 0x1f || (s.avail_in > 1 && s.next_in[1] != 0x8b))
          throw_gzip(gzip_errc::invalid);
        std::uint8_t* const next = s.next_in;
        const std::uint32_t avail = s.avail_in;
        isal_inflate_reset(&s);
        s.crc_flag = ISAL_GZIP;
        s.next_in = next;
        s.avail_in = avail;
      }
      if (s.avail_in == 0 && !raw_eof_) refill_compressed();
      s.next_out = reinterpret_cast<std::uint8_t*>(inflated_.data());
      s.avail_out = static_cast<std::uint32_t>(inflated_.size());
      const int status = isal_inflate(&s);
      if (status == ISAL_INCORRECT_CHECKSUM) throw_gzip(gzip_errc::checksum);
      if (status == ISAL_UNSUPPORTED_METHOD) throw_gzip(gzip_errc::unsupported);
      if (status != ISAL_DECOMP_OK) throw_gzip(gzip_errc::invalid);
      const std::size_t made = inflated_.size() - s.avail_out;
      if (made > 0) {
        setg(inflated_.data(), inflated_.data(), inflated_.data() + made);
        return true;
      }
      // No output, the member unfinished and no input left to give it.
      if (s.block_state != ISAL_BLOCK_FINISH && s.avail_in == 0 && raw_eof_)
        throw_gzip(gzip_errc::truncated);
    }
  }

  void refill_compressed() {
    const std::size_t n = read_block(raw_.data(), raw_.size());
    raw_eof_ = n == 0;
    gz_->next_in = reinterpret_cast<std::uint8_t*>(raw_.data());
    gz_->avail_in = static_cast<std::uint32_t>(n);
  }

  int fd_;
  bool detect_gzip_;
  std::vector<char> raw_;  // the file's bytes, as read
  bool started_ = false;
  std::unique_ptr<inflate_state> gz_;  // set when the data is gzip
  std::size_t inflated_bytes_;
  std::vector<char> inflated_;
  bool raw_eof_ = false;
};

// An istream that owns its buffer.
class InputStream : public std::istream {
 public:
  InputStream(int fd, bool detect_gzip) : std::istream(nullptr), buf_(fd, detect_gzip) {
    rdbuf(&buf_);
    exceptions(std::ios::badbit);
  }

 private:
  InputBuf buf_;
};

// Runs `step` on our buffer and leaves the stream as the std::getline loop
// below does: any end of the data sets eofbit. A read error sets badbit and
// propagates. Setting badbit throws std::ios_base::failure ("iostream
// error"), badbit being in the mask; that one is dropped so that the read
// error, which says what went wrong, is the one that propagates.
template <typename Step>
void on_buffer(std::istream& in, InputBuf& buf, Step step) {
  bool more;
  try {
    more = step(buf);
  } catch (...) {
    try {
      in.setstate(std::ios::badbit);
    } catch (const std::ios_base::failure&) {
    }
    throw;
  }
  if (!more) in.setstate(std::ios::eofbit);
}

}  // namespace

const std::error_category& gzip_category() {
  static const GzipCategory category;
  return category;
}

std::error_code make_error_code(gzip_errc e) { return {static_cast<int>(e), gzip_category()}; }

std::unique_ptr<std::istream> open_input(const std::string& path, bool detect_gzip) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  return std::make_unique<InputStream>(fd, detect_gzip);
}

void set_input_block_bytes(std::size_t bytes) { g_block_bytes = bytes; }

bool has_record(std::istream& in) {
  return in.good() && in.peek() != std::istream::traits_type::eof();
}

void ReadOneSeqFromFasta(std::istream& in, std::string& name, std::string& seq) {
  name.clear();
  seq.clear();
  // Streams opened by open_input take the buffered path; any other stream
  // (an in-memory one, say) is read with std::getline, to the same result.
  if (auto* buf = dynamic_cast<InputBuf*>(in.rdbuf())) {
    on_buffer(in, *buf, [&](InputBuf& b) { return b.append_line(name); });
    if (!name.empty()) name.erase(0, 1);
    if (in.good()) on_buffer(in, *buf, [&](InputBuf& b) { return b.append_sequence_lines(seq); });
    return;
  }
  std::getline(in, name);
  // The first byte of a header line is dropped untested, normally the '>'. An
  // empty first line (a file that starts with a line feed) has none to drop
  // and gives the empty id.
  if (!name.empty()) name.erase(0, 1);
  // The '>' test comes before the stream test (the look-ahead itself may meet
  // the end of the data); the '>' is left for the next call, which reads it
  // as the first byte of its header line. A stream that a line read already
  // left not good is not looked at: that peek would add failbit to eofbit,
  // a final state the buffered path does not have.
  std::string line;
  while (in.good() && in.peek() != '>' && in.good()) {
    std::getline(in, line);
    seq += line;
  }
}

void stream_record(std::istream& in, std::string& name, const SequenceSink& sink) {
  name.clear();
  if (auto* buf = dynamic_cast<InputBuf*>(in.rdbuf())) {
    on_buffer(in, *buf, [&](InputBuf& b) { return b.append_line(name); });
    if (!name.empty()) name.erase(0, 1);
    if (in.good()) on_buffer(in, *buf, [&](InputBuf& b) { return b.stream_sequence_lines(sink); });
    return;
  }
  // The std::getline path of ReadOneSeqFromFasta, a line per piece.
  std::getline(in, name);
  if (!name.empty()) name.erase(0, 1);
  std::string line;
  while (in.good() && in.peek() != '>' && in.good()) {
    std::getline(in, line);
    if (!line.empty()) sink(line);
  }
}

MotifTable ReadFasta(std::string path) {
  MotifTable table;
  std::unique_ptr<std::istream> in = open_input(path);
  std::string name, seq;
  while (has_record(*in)) {
    ReadOneSeqFromFasta(*in, name, seq);
    table[name] = seq;
  }
  return table;
}
