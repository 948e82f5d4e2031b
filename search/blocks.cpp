/*
 * Turns raw lines into bare sequence inside the buffer that holds them, in one compacting pass
 * followed by a case pass over the bytes left. The buffer grows by replacement, so pointers taken
 * from data() before a growth go stale.
 */
#include "search/blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Branch-free, so that the compiler vectorises them.
void fold_case(char* text, std::size_t size) {
  for (char* c = text; c != text + size; ++c) {
    // The cast wraps bytes below 'a' to high values, so one comparison tests both bounds: 'c'
    // gives 2 and is folded, 'A' gives 224 and is not.
    const unsigned char u = static_cast<unsigned char>(*c);
    *c = static_cast<char>(u - (static_cast<unsigned char>(u - 'a') < 26 ? 32 : 0));
  }
}

bool has_lower_case(const char* text, std::size_t size) {
  unsigned char any = 0;
  for (const char* c = text; c != text + size; ++c)
    any |= static_cast<unsigned char>(static_cast<unsigned char>(*c) - 'a') < 26;
  return any != 0;
}

}  // namespace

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

std::size_t strip_line_ends(char* text, std::size_t size, bool record_end, bool fold, bool& lower) {
  const char* p = text;
  const char* const end = text + size;
  char* out = text;
  while (p != end) {
    const char* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char* stop = nl ? nl : end;
    if (nl && stop != p && stop[-1] == '\r') --stop;
    const std::size_t n = static_cast<std::size_t>(stop - p);
    // `out` never passes `p`, but the ranges can overlap, hence memmove.
    if (out != p) std::memmove(out, p, n);
    out += n;
    if (!nl) break;
    p = nl + 1;
  }
  // With `record_end`, "AC\r\nGT\r" becomes "ACGT"; after a final '\n' the loop has already
  // dropped its '\r', so another one before it stays as data.
  if (record_end && out != text && out[-1] == '\r' && (size == 0 || text[size - 1] != '\n')) --out;
  const std::size_t left = static_cast<std::size_t>(out - text);
  if (fold)
    fold_case(text, left);
  else if (!lower && has_lower_case(text, left))
    lower = true;
  return left;
}
