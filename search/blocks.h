// search/blocks.h - a record's sequence lines, as the reader copied them out
// of the stream's blocks, made its sequence where they lie, on the thread
// that scans them.
//
// The reading thread of a threaded run (search/chunks.h) copies each
// record's lines into a chunk as they lie in the file, line ends and all, so
// that it does no more per byte than one copy; the worker that scans the
// chunk strips the line ends here, folds case or notes lower case, as the
// one-thread reader does while it joins a block's lines (fasta/fasta.h): the
// bytes that reach the engines are the same.
#ifndef ORTANIK_SEARCH_BLOCKS_H
#define ORTANIK_SEARCH_BLOCKS_H

#include <cstddef>

// A chunk's bytes, kept from chunk to chunk: memory that is not filled
// when it is made (a std::string's resize would write every byte), so that
// its pages are first touched where the caller chooses.
class ChunkBytes {
 public:
  ChunkBytes() = default;
  ~ChunkBytes();
  ChunkBytes(const ChunkBytes&) = delete;
  ChunkBytes& operator=(const ChunkBytes&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Grows to at least `size` bytes, the first `keep` kept. Throws
  // std::bad_alloc.
  void grow(std::size_t size, std::size_t keep);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Removes the line ends from the `size` bytes at `text`, in place: every
// '\n', the '\r' just before one and, with `record_end` (the record's text
// ends here), a last '\r' (the data ended after it: a CR LF file cut after
// its CR). The text must not end in a '\r' otherwise unless that '\r' is
// data. Returns the bytes left, from `text` on. With `fold` every ASCII
// lower-case letter left is upper-cased; without, `lower` is set when one
// is found (and never cleared).
std::size_t strip_line_ends(char* text, std::size_t size, bool record_end, bool fold, bool& lower);

#endif
