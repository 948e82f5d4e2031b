#include "io/output.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "io/error.h"

void write_all(int fd, std::string_view data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(IoStep::write, path, last_error());
    }
    done += static_cast<std::size_t>(n);
  }
}

OutputFile::OutputFile(std::string path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)), path_(std::move(path)) {
  if (fd_ < 0) throw IoError(IoStep::create, path_, last_error());
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::close() {
  const int fd = fd_;
  fd_ = -1;
  // No retry after EINTR: on Linux the descriptor is gone whatever close()
  // returned.
  if (fd >= 0 && ::close(fd) != 0) throw IoError(IoStep::write, path_, last_error());
}

void rename_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) throw IoError(IoStep::rename, from, last_error(), to);
}
