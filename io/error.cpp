/*
 * Builds the IoError text from step, path and code; a worded reason is kept beside what(), not in
 * it.
 */
#include "io/error.h"

#include <cerrno>
#include <utility>

const char* step_name(IoStep step) {
  switch (step) {
    case IoStep::open:
      return "open";
    case IoStep::read:
      return "read";
    case IoStep::create:
      return "create";
    case IoStep::write:
      return "write";
    case IoStep::rename:
      return "rename";
  }
  return "use";
}

// The base is initialised first, so the message copies `path` before path_ takes it.
IoError::IoError(IoStep step, std::string path, std::error_code why, std::string to)
    : std::system_error(why, std::string(step_name(step)) + " '" + path + "'"),
      step_(step),
      path_(std::move(path)),
      to_(std::move(to)) {}

IoError::IoError(IoStep step, std::string path, std::error_code why, std::string to,
                 std::string reason)
    : IoError(step, std::move(path), why, std::move(to)) {
  reason_ = std::move(reason);
}

// Call it right after the failure: a later library call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }
