// io/output.h - files this tool writes: whole writes, a checked close, rename.
#ifndef ORTANIK_IO_OUTPUT_H
#define ORTANIK_IO_OUTPUT_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "io/file_id.h"
#include "io/packing.h"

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
//
// A file packed by its name (packing_of: ".gz", ".bgz", ".zst") holds its
// data as blocks instead: write() gathers the data and writes each block as
// it fills, cut after a line feed where the block holds one, each block in
// one write_all with SIGINT, SIGTERM and SIGHUP held off until it is written;
// a run they end leaves whole blocks, and each packed regular file that
// holds blocks then gets its end block, a whole file; a write that fails cuts the file back
// to the end of the last block that ended a line; close() writes the rest
// and the end of the file (BGZF's end-of-file block).
class OutputFile {
 public:
  // Opens `path` as it is, contents kept, or creates it (mode 0666 less the
  // umask), so that the caller can tell which file it is before it empties
  // it. Throws IoError (create, `path`).
  struct KeepContents {};
  OutputFile(std::string path, KeepContents);
  // Creates or empties `path`, as the two steps above.
  explicit OutputFile(std::string path);
  // Takes over `fd`, a new empty file (made with mkstemp, say) at `path`,
  // written with `packing` (the packing of the name it will be given).
  OutputFile(int fd, std::string path, Packing packing = Packing::plain);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws IoError (write, `path`), after the cut.
  void write(std::string_view data);
  // Truncates a regular file to no byte. Throws IoError (create, `path`).
  void empty();
  // Writes what is gathered and the file's end, if packed, then closes.
  // Throws IoError (write, `path`) when a write or the close fails.
  void close();
  const std::string& path() const { return path_; }
  // The file open, as fstat saw it when it was opened.
  const FileId& id() const { return id_; }
  int fd() const { return fd_; }
  Packing packing() const { return packer_ ? packing_ : Packing::plain; }

 private:
  // Packs the gathered data from `pending_at_` on into blocks and writes
  // them: the full ones, and with `all` the rest too.
  void write_blocks(bool all);
  // One write_all of `bytes` with the signals held off; `ends_line`: the
  // bytes end a line of the data. On a failure, the cut, then the throw.
  void write_piece(std::string_view bytes, bool ends_line);

  int fd_;
  std::string path_;
  FileId id_;
  std::size_t size_ = 0;        // bytes written since the file was (made) empty
  std::size_t whole_size_ = 0;  // of them, up to the end of the last whole line
  Packing packing_ = Packing::plain;
  std::unique_ptr<BlockPacker> packer_;  // for a packed file
  std::string pending_;                  // data gathered for the next blocks
  std::size_t pending_at_ = 0;           // of it, the bytes already packed
  std::string block_;                    // the block being written
  bool ends_on_signal_ = false;          // a signal that ends the run ends the file too
};

// Creates a new file of a name that no entry has, `<dir>/.ortanik.XXXXXX`,
// mode 0600, beside the files of `dir` (so that a rename stays on one file
// system). Throws IoError (create, the pattern).
int make_temporary_file(const std::string& dir, std::string& path);

// Renames `from` to `to`, replacing `to`. Throws IoError (rename, `from`,
// reason, `to`).
void rename_file(const std::string& from, const std::string& to);

#endif
