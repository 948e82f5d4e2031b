// app/console.h - what the tool prints on the console: the usage and help
// texts, timestamped log lines and the self-overwriting progress line.
#ifndef ORTANIK_APP_CONSOLE_H
#define ORTANIK_APP_CONSOLE_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <system_error>

// Local time as asctime writes it, without the newline: "Tue Dec  1 06:04:42 2026".
std::string current_time();

// Where log and progress lines go: standard output (the default), standard
// error (when the records go to standard output), or nowhere (nullptr, quiet).
void set_log_stream(std::ostream* log);

// "[<time>] <message>\n" on the log stream, then a flush of it.
void log_line(const std::string& message);

// "\r[<time>] <sites> sites found in <sequences> sequences" padded with 13
// spaces on the log stream; no newline and no flush, so that each one
// overwrites the last.
void progress_line(std::int64_t sites, std::int64_t sequences);

// Flushes the log stream (the last progress line shows while a record is
// scanned).
void flush_log();

// The newline that ends the progress line, then a flush.
void end_progress();

// The usage text of a run with fewer than six arguments, on standard output.
void print_usage();

// The help of -h and --help, on standard output.
void print_help();

// "ortanik <version>\n" on standard output.
void print_version();

// The one-line text of an error, without the "ortanik: " prefix:
// "cannot <action> '<path>': <reason>", e.g.
// "cannot open sequence file 'x.fa': No such file or directory".
std::string failure(const std::string& action, const std::string& path, const std::error_code& why);

#endif
