#include "search/blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

ChunkBytes::~ChunkBytes() { std::free(data_); }

void ChunkBytes::grow(std::size_t size, std::size_t keep) {
  if (size <= size_) return;
  // At least doubled, so that a chunk that grows byte by byte (a test's
  // tiny reads) is copied a few times only.
  size = std::max(size, 2 * size_);
  void* const p = std::malloc(size);
  // Thrown before the old block is freed, so a failed growth leaves the buffer as it was.
  if (!p) throw std::bad_alloc();
  // `keep` must not exceed the old size; zero also covers the first growth, when data_ is null.
  if (keep > 0) std::memcpy(p, data_, keep);
  std::free(data_);
  data_ = static_cast<char*>(p);
  size_ = size;
}
