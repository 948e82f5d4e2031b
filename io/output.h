// io/output.h - files this tool writes: whole writes, a checked close, rename.
#ifndef ORTANIK_IO_OUTPUT_H
#define ORTANIK_IO_OUTPUT_H

#include <string>
#include <string_view>

// Writes all of `data` to `fd`, again after a signal or a short write, so
// that each call's bytes reach the file whole. Throws IoError (write, `path`).
void write_all(int fd, std::string_view data, const std::string& path);

// A file created (or emptied) for writing. Each write() is one write_all, so
// that a run that dies leaves only whole pieces in the file. close() reports
// a failed close (a full disk can show there first); the destructor closes
// without a word, for the paths that are already failing.
class OutputFile {
 public:
  // Creates or empties `path` (mode 0666 less the umask). Throws IoError
  // (create, `path`).
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view data) { write_all(fd_, data, path_); }
  // Throws IoError (write, `path`) when the close fails.
  void close();
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// Renames `from` to `to`, replacing `to`. Throws IoError (rename, `from`,
// reason, `to`).
void rename_file(const std::string& from, const std::string& to);

#endif
