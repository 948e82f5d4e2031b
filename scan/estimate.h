// scan/estimate.h - the arithmetic of the engines' estimates of their
// bytes (estimate_*_bytes in seed/, degenerate/ and gapped/): each sums,
// over the motifs, a part per motif and strand that grows with the motif's
// length, its edits and its gaps, and adds what does not grow with the
// motifs. Sums and products saturate at kEstimateCap, far above any bound.
#ifndef ORTANIK_SCAN_ESTIMATE_H
#define ORTANIK_SCAN_ESTIMATE_H

#include <algorithm>
#include <cstdint>

constexpr std::uint64_t kEstimateCap = std::uint64_t{1} << 62;

inline std::uint64_t estimate_add(std::uint64_t a, std::uint64_t b) {
  return b > kEstimateCap - std::min(a, kEstimateCap) ? kEstimateCap : a + b;
}

inline std::uint64_t estimate_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kEstimateCap / a ? kEstimateCap : a * b;
}

// The edits a site of a motif of `length` carries at most: the budget, at
// most the length; 1 for a negative budget.
inline std::uint64_t estimate_edits(int budget, std::uint64_t length) {
  return budget < 0 ? 1 : std::min<std::uint64_t>(static_cast<std::uint64_t>(budget), length);
}

// coefficient * (e + 1)^3 / length: the part that grows fastest with the
// budget, where short pieces make many seeds, keys or piece-set members.
inline std::uint64_t estimate_short_pieces(std::uint64_t coefficient, std::uint64_t e,
                                           std::uint64_t length) {
  const std::uint64_t p = estimate_mul(estimate_mul(e + 1, e + 1), e + 1);
  return estimate_mul(coefficient, p) / std::max<std::uint64_t>(length, 1);
}

// One motif: its name and sequence held once more (`name` + `length` and a
// string's overhead), and per strand `strand_bytes`.
inline std::uint64_t estimate_motif(std::uint64_t name, std::uint64_t length, bool rc,
                                    std::uint64_t strand_bytes) {
  const std::uint64_t own = estimate_add(96, estimate_add(name, length));
  return estimate_add(own, estimate_mul(rc ? 2 : 1, strand_bytes));
}

#endif
