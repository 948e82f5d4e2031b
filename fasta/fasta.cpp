#include "fasta/fasta.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <streambuf>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Input buffer over a file descriptor. Large reads, and lines located with
// memchr inside the buffer, keep the reader at memory speed; a failed read()
// throws, which the istream rethrows because badbit is in its exception mask.
class FdInputBuf : public std::streambuf {
 public:
  explicit FdInputBuf(int fd) : fd_(fd), buf_(1 << 16) {}
  ~FdInputBuf() override { ::close(fd_); }
  FdInputBuf(const FdInputBuf&) = delete;
  FdInputBuf& operator=(const FdInputBuf&) = delete;

  // Appends the bytes up to the next '\n' to `dst` and consumes them with the
  // '\n'. Returns false when the end of the data ended the line instead.
  bool append_line(std::string& dst) {
    for (;;) {
      char* const begin = gptr();
      const std::size_t avail = static_cast<std::size_t>(egptr() - begin);
      if (const void* nl = std::memchr(begin, '\n', avail)) {
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - begin);
        dst.append(begin, n);
        gbump(static_cast<int>(n + 1));
        return true;
      }
      dst.append(begin, avail);
      gbump(static_cast<int>(avail));
      if (underflow() == traits_type::eof()) return false;
    }
  }

  // Appends the sequence lines that follow, without their line feeds, to
  // `dst`, stopping before the next '>' that begins a line. Returns false when
  // the end of the data ended the record instead.
  bool append_sequence_lines(std::string& dst) {
    for (;;) {
      if (gptr() == egptr() && underflow() == traits_type::eof()) return false;
      if (*gptr() == '>') return true;
      if (!append_line(dst)) return false;
    }
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n > 0) {
        setg(buf_.data(), buf_.data(), buf_.data() + n);
        return traits_type::to_int_type(*gptr());
      }
      if (n == 0) return traits_type::eof();
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
  }

 private:
  int fd_;
  std::vector<char> buf_;
};

// An istream that owns its buffer.
class FdInputStream : public std::istream {
 public:
  explicit FdInputStream(int fd) : std::istream(nullptr), buf_(fd) {
    rdbuf(&buf_);
    exceptions(std::ios::badbit);
  }

 private:
  FdInputBuf buf_;
};

// Runs `step` on our buffer, mapping its outcome onto the stream state as
// std::getline would: a line ended by the end of the data leaves the stream
// at eof, and a read error sets badbit (which rethrows, being in the mask).
template <typename Step>
void on_buffer(std::istream& in, FdInputBuf& buf, Step step) {
  bool more;
  try {
    more = step(buf);
  } catch (...) {
    in.setstate(std::ios::badbit);
    throw;
  }
  if (!more) in.setstate(std::ios::eofbit);
}

}  // namespace

std::unique_ptr<std::istream> open_input(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
  return std::make_unique<FdInputStream>(fd);
}

bool has_record(std::istream& in) {
  return in.good() && in.peek() != std::istream::traits_type::eof();
}

void ReadOneSeqFromFasta(std::istream& in, std::string& name, std::string& seq) {
  name.clear();
  seq.clear();
  // Streams opened by open_input take the buffered path; any other stream
  // (an in-memory one, say) is read with std::getline, to the same result.
  if (auto* buf = dynamic_cast<FdInputBuf*>(in.rdbuf())) {
    on_buffer(in, *buf, [&](FdInputBuf& b) { return b.append_line(name); });
    if (!name.empty()) name.erase(0, 1);
    if (in.good()) on_buffer(in, *buf, [&](FdInputBuf& b) { return b.append_sequence_lines(seq); });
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
