// app/console.h - what the tool prints on the console: the usage and help
// texts, timestamped log lines and the self-overwriting progress line.
#ifndef ORTANIK_APP_CONSOLE_H
#define ORTANIK_APP_CONSOLE_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <system_error>
#include <utility>

#include "io/error.h"

// Local time as asctime writes it, without the newline: "Tue Dec  1 06:04:42 2026".
std::string current_time();

// Where log and progress lines go: standard output (the default), standard
// error (when the records go to standard output), or nowhere (nullptr, quiet).
void set_log_stream(std::ostream* log);

// "[<time>] <message>\n" on the log stream, then a flush of it.
void log_line(const std::string& message);

// "\r[<time>] <sites> sites found in <sequences> sequences" padded with 13
// spaces on the log stream; no newline and no flush, so that each one
// overwrites the last. <time> is current_time's text, made once a second.
void progress_line(std::int64_t sites, std::int64_t sequences);

// Whether the log stream is a terminal, where the progress line may also
// move during a long record (live_progress).
bool log_is_terminal();

// The last progress line again, during a record, with what is known of the
// record being read: ", <found> found in this record" (sites found so far,
// not yet written), then ", <percent>% read" of `read` bytes out of `size`
// with `size` >= 0, else ", <bytes> read" (standard input, a compressed
// input of unknown size), the bytes as "812 B", "4.2 kB", "81.3 MB",
// "2.1 GB"; padded so that it covers the line before it, then a flush.
// Written at most once in kLiveInterval and never before that much time has
// passed since the first call; the clock is read on every call, so it is
// called only on a terminal. The progress line after it is padded to cover
// it too.
void live_progress(std::uint64_t read, std::int64_t size, std::int64_t found);
constexpr int kLiveIntervalMs = 250;

// Flushes the log stream (the last progress line shows while a record is
// scanned).
void flush_log();

// The newline that ends the progress line, then a flush; after a live line,
// the last progress line again before it.
void end_progress();

// The synopsis line of the help, the first one.
constexpr const char* kSynopsis =
    "Usage: ortanik [OPTION]... motif.fa seq.fa outfile nmismatch rc|norc bed|nobed";

// The usage error of a run with `given` arguments, fewer than six, on
// standard error: "ortanik: missing argument '<name>'" naming the first one
// missing as the synopsis does, the synopsis, "Try 'ortanik --help'.".
void print_missing_argument(std::size_t given);

// The help of -h and --help, on standard output.
void print_help();

// "ortanik <version>\n" on standard output.
void print_version();

// The one-line text of an error, without the "ortanik: " prefix:
// "cannot <action> '<path>': <reason>", e.g.
// "cannot open sequence file 'x.fa': No such file or directory".
std::string failure(const std::string& action, const std::string& path, const std::error_code& why);

// An IoError with the role its file plays in the run: "motif file",
// "sequence file", "output file", "BED file".
class FileError : public IoError {
 public:
  FileError(const IoError& error, std::string role) : IoError(error), role_(std::move(role)) {}
  const std::string& role() const { return role_; }

 private:
  std::string role_;
};

// Runs `step`; an IoError out of it leaves as a FileError of `role`. One that
// already has its role keeps it.
template <typename Step>
auto with_role(const char* role, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const FileError&) {
    throw;
  } catch (const IoError& e) {
    throw FileError(e, role);
  }
}

// The text of a file error: "cannot <step> <role> '<path>': <reason>", and
// for a rename " (to '<destination>')" after it.
std::string failure(const FileError& error);

#endif
