// io/output.h - files this tool writes: whole writes, a checked close, rename.
#ifndef ORTANIK_IO_OUTPUT_H
#define ORTANIK_IO_OUTPUT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "io/file_id.h"

// Writes all of `data` to `fd`, again after a signal or a short write, so
// that each call's bytes reach the file whole. Throws IoError (write, `path`).
// With `written`, adds to it each byte that reached the file, a failed call's
// included.
void write_all(int fd, std::string_view data, const std::string& path,
               std::size_t* written = nullptr);

// A file opened for writing. Each write() is one write_all, so that a run
// that dies leaves only whole pieces in the file; a write that fails on a
// regular file cuts it back to the end of its last whole line before it
// throws, so that a full disk leaves no cut line. close() reports a failed
// close (a full disk can show there first); the destructor closes without a
// word, for the paths that are already failing.
class OutputFile {
 public:
  // Opens `path` as it is, contents kept, or creates it (mode 0666 less the
  // umask), so that the caller can tell which file it is before it empties
  // it. Throws IoError (create, `path`).
  struct KeepContents {};
  OutputFile(std::string path, KeepContents);
  // Creates or empties `path`, as the two steps above.
  explicit OutputFile(std::string path);
  // Takes over `fd`, a new empty file (made with mkstemp, say) at `path`.
  OutputFile(int fd, std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws IoError (write, `path`), after the cut.
  void write(std::string_view data);
  // Truncates a regular file to no byte. Throws IoError (create, `path`).
  void empty();
  // Throws IoError (write, `path`) when the close fails.
  void close();
  const std::string& path() const { return path_; }
  // The file open, as fstat saw it when it was opened.
  const FileId& id() const { return id_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
  FileId id_;
  std::size_t size_ = 0;        // bytes written since the file was (made) empty
  std::size_t whole_size_ = 0;  // of them, up to the end of the last whole line
};

// Creates a new file of a name that no entry has, `<dir>/.ortanik.XXXXXX`,
// mode 0600, beside the files of `dir` (so that a rename stays on one file
// system). Throws IoError (create, the pattern).
int make_temporary_file(const std::string& dir, std::string& path);

// Renames `from` to `to`, replacing `to`. Throws IoError (rename, `from`,
// reason, `to`).
void rename_file(const std::string& from, const std::string& to);

#endif
