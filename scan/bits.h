// scan/bits.h - small pieces the code-set and gapped engines share: base
// sets on the reverse strand, bit arrays read at any bit, and the longest
// key they look up.
#ifndef ORTANIK_SCAN_BITS_H
#define ORTANIK_SCAN_BITS_H

#include <cstddef>
#include <cstdint>

#include "motif/iupac.h"

// Bases in a key looked up by its 2-bit code: 4^10 entries at most.
constexpr std::uint32_t kMaxKey = 10;

// The complement of a base set: A <-> T, C <-> G.
inline BaseSet complement_set(BaseSet s) {
  return static_cast<BaseSet>(((s & kBaseA) << 3) | ((s & kBaseC) << 1) | ((s & kBaseG) >> 1) |
                              ((s & kBaseT) >> 3));
}

// Bits [at, at + 64) of a bit array (bit i of word i / 64 is position i),
// from bit 0 up. The array holds a word beyond every position read.
inline std::uint64_t bits_at(const std::uint64_t* words, std::size_t at) {
  const std::size_t i = at >> 6;
  const unsigned r = static_cast<unsigned>(at & 63);
  return (words[i] >> r) | ((words[i + 1] << 1) << (63 - r));
}

#endif
