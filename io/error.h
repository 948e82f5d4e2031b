// io/error.h - the one error type of file input and output.
//
// Every failure of a file operation in this layer is an IoError that says
// which step failed, on which path, and the system's (or the decompressor's)
// reason as a std::error_code. The layer knows nothing of what a file is for:
// the caller adds that (a motif file, the output file, ...) when it words the
// message, so that changing a role's name never touches this layer.
#ifndef ORTANIK_IO_ERROR_H
#define ORTANIK_IO_ERROR_H

#include <string>
#include <system_error>

enum class IoStep { open, read, create, write, rename };

// The verb of a step as messages use it: "open", "read", "create", "write",
// "rename".
const char* step_name(IoStep step);

class IoError : public std::system_error {
 public:
  // what() is "<step> '<path>': <reason>", for logs and tests; messages for
  // the user are worded from the fields.
  IoError(IoStep step, std::string path, std::error_code why, std::string to = {});
  // With a reason in words that says more than the code's message: "record
  // 3's id is longer than 1 MiB (1048576 bytes)".
  IoError(IoStep step, std::string path, std::error_code why, std::string to, std::string reason);

  IoStep step() const { return step_; }
  const std::string& path() const { return path_; }
  // The destination of a rename; empty for every other step.
  const std::string& to() const { return to_; }
  // The reason given, or the code's message.
  std::string reason() const { return reason_.empty() ? code().message() : reason_; }

 private:
  IoStep step_;
  std::string path_;
  std::string to_;
  std::string reason_;
};

// The error of the last system call, from errno.
std::error_code last_error();

#endif
