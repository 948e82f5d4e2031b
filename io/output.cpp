/*
 * Writes output so that a failed write can be cut back to a line end. OutputFile::write() passes
 * each piece to write_all, which adds to size_ as bytes land, even when it then throws;
 * whole_size_ trails at the last line feed and marks the cut. Both counts start at zero whatever
 * the file holds, so one opened with KeepContents needs empty() before its first write().
 */
#include "io/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "io/error.h"

void write_all(int fd, std::string_view data, const std::string& path, std::size_t* written) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(IoStep::write, path, last_error());
    }
    done += static_cast<std::size_t>(n);
    if (written) *written += static_cast<std::size_t>(n);
  }
}

namespace {

int open_output(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) throw IoError(IoStep::create, path, last_error());
  return fd;
}

}  // namespace

// fd_ is declared before path_, so open_output reads `path` before it is moved from.
OutputFile::OutputFile(std::string path, KeepContents)
    : fd_(open_output(path, 0)), path_(std::move(path)), id_(file_id(fd_)) {}

OutputFile::OutputFile(std::string path)
    : fd_(open_output(path, O_TRUNC)), path_(std::move(path)), id_(file_id(fd_)) {}

OutputFile::OutputFile(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), id_(file_id(fd_)) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(std::string_view data) {
  const std::size_t before = size_;
  try {
    write_all(fd_, data, path_, &size_);
  } catch (const IoError&) {
    // What reached the file of this piece up to its last line feed is whole.
    const std::size_t reached = size_ - before;
    // Only bytes that landed count: with `before` 10 and 4 bytes of "ab\ncd" written, nl is 2,
    // whole_size_ becomes 13 and the file is cut from 14.
    const std::size_t nl = data.substr(0, reached).rfind('\n');
    if (nl != std::string_view::npos) whole_size_ = before + nl + 1;
    // Only a regular file can be cut, and only what this run wrote.
    if (id_.regular && whole_size_ < size_ &&
        ::ftruncate(fd_, static_cast<off_t>(whole_size_)) == 0)
      size_ = whole_size_;
    throw;
  }
  if (!data.empty() && data.back() == '\n') {
    whole_size_ = size_;
  } else {
    // Without a line feed whole_size_ stays at an earlier line end, so a later failure drops this
    // unfinished line too.
    const std::size_t nl = data.rfind('\n');
    if (nl != std::string_view::npos) whole_size_ = before + nl + 1;
  }
}

void OutputFile::empty() {
  // A device or FIFO has nothing to empty (O_TRUNC leaves it alone too).
  if (id_.regular && ::ftruncate(fd_, 0) != 0) throw IoError(IoStep::create, path_, last_error());
  size_ = whole_size_ = 0;
}

void OutputFile::close() {
  const int fd = fd_;
  // Cleared first, so that the destructor cannot close a number the system may have given out
  // again.
  fd_ = -1;
  // No retry after EINTR: on Linux the descriptor is gone whatever close()
  // returned.
  if (fd >= 0 && ::close(fd) != 0) throw IoError(IoStep::write, path_, last_error());
}

void rename_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    throw IoError(IoStep::rename, from, last_error(), to);
}

int make_temporary_file(const std::string& dir, std::string& path) {
  path = dir + "/.ortanik.XXXXXX";
  // mkostemp fills in the name in place, so it needs a writable, NUL-terminated copy; `path` keeps
  // the pattern for the error.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw IoError(IoStep::create, path, last_error());
  path = name.data();
  return fd;
}
