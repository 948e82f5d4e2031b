// search/blocks.h - the memory of a threaded run's chunks (search/chunks.h):
// the reading thread copies a record's lines into it as they lie in the
// stream (fasta/cutter.h), the worker that scans the chunk strips them there.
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

#endif
