// scan/seed/seed_parts.h - what the parts of the seed scan (scan/seed/seed.h)
// share: the planning that builds a MotifSearch (seed_plan.cpp), the finding
// of sites (seed_scan.cpp) and their ordering with the entries' text
// (seed_order.cpp). Used by those files alone.
#ifndef ORTANIK_SCAN_SEED_SEED_PARTS_H
#define ORTANIK_SCAN_SEED_SEED_PARTS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/seed/seed.h"

namespace seed_parts {

// Pieces longer than this are cut to it: a direct table of 4^10 refs (4 MiB)
// and a 128 KiB bit set, while one random 10-mer in a million passes.
constexpr std::uint32_t kMaxSeed = 10;
// A seed length's code space at least this many times its distinct seeds
// goes to the packed engine's sampled filter, a denser one to the direct
// table (see build_motif_search).
constexpr std::size_t kSampledRatio = 16;
// The most motifs whose number fits the one-word key (kOneWordShift).
constexpr std::size_t kOneWordMotifs = std::size_t{1} << 23;
// Motifs of bases up to this length, at most kMaxWindowPatterns of one length
// (strands counted), are found by a bit set over all window codes: 4^10 bits
// (128 KiB), made from each pattern's codes within the budget
// (mark_within).
constexpr std::uint32_t kMaxWindowTable = 10;
constexpr std::uint32_t kMaxWindowPatterns = 8;
// Most windows within the budget that the packed engine's sampled filter
// takes for a window table (see build_motif_search).
constexpr std::uint64_t kMaxSampledWindows = std::uint64_t{1} << 14;
// Packing the record (a pass over it) pays once verifications come more
// often than one in this many offsets; below, each reads its window's bytes.
constexpr double kPackAbove = 1.0 / 16;

inline int effective_budget(int budget, std::size_t length) {
  if (budget < 0) return length == 0 ? 0 : 1;
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(budget), length));
}

// Set bits of a mask that has them at even positions only, in portable
// arithmetic: verification runs it per candidate, and a popcount instruction
// would need a CPU check there. (Building a window table counts its bits with
// the compiler's builtin, which needs none.)
inline int count_positions(std::uint64_t x) {
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// Sets in `bits` (a bit set over the codes of `length` bases) the bit of
// every code that differs from `code` in at most `e` bases, those at 2-bit
// places `from` and up: each such code once, with no pass over all 4^length.
inline void mark_within(std::vector<std::uint64_t>& bits, std::uint64_t code,
                        std::uint32_t length, int e, std::uint32_t from = 0) {
  bits[code >> 6] |= std::uint64_t{1} << (code & 63);
  if (e <= 0) return;
  for (std::uint32_t place = from; place < length; ++place) {
    const unsigned shift = 2 * place;
    const std::uint64_t rest = code & ~(std::uint64_t{3} << shift);
    for (std::uint64_t b = 0; b < 4; ++b)
      if (b != (code >> shift & 3)) mark_within(bits, rest | b << shift, length, e - 1, place + 1);
  }
}

// The pieces cover the pattern: e + 1 of them, `step` bytes long, the first
// `longer` of them one byte more, each cut to kMaxSeed.
inline std::size_t piece_start(const SearchPattern& p, std::uint32_t piece) {
  return std::size_t{piece} * p.step + std::min(piece, p.longer);
}
inline std::uint32_t piece_length(const SearchPattern& p, std::uint32_t piece) {
  return std::min(p.step + (piece < p.longer ? 1u : 0u), kMaxSeed);
}

// A site's order key (see seed_order.cpp); `w` points at the window's bytes
// (nullptr for an empty pattern), `base` is added to the site's offset.
MotifKey make_key(const MotifSearch& search, const MotifSite& site, const unsigned char* w,
                  std::int64_t base, std::string& texts);

// Replaces `sites` with the sites of `keys` (which it may reorder) in
// search_record's order.
void order_keys(const MotifSearch& search, std::vector<MotifKey>& keys, const std::string& texts,
                std::vector<MotifSite>& sites);

}  // namespace seed_parts

#endif
