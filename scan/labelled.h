// scan/labelled.h - a site that carries its own variant id and window bytes,
// for engines that name each site as they find it (code sets, gaps).
#ifndef ORTANIK_SCAN_LABELLED_H
#define ORTANIK_SCAN_LABELLED_H

#include <cstdint>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

struct LabelledHit {
  std::int64_t offset = 0;  // record offset of the window's first byte
  std::uint32_t length = 0; // bytes in the window
  std::uint32_t motif = 0;  // the motif's index in the engine's motif order
  std::uint32_t edits = 0;  // its edits: mismatches, and gaps where they are allowed
  bool rc = false;          // found on the reverse strand
  std::string id;           // variant id
  std::string window;       // the window's bytes, as they stand in the record
};

// The order within a record: by variant id bytes, then offset, then length.
inline bool labelled_before(const LabelledHit& a, const LabelledHit& b) {
  return std::tie(a.id, a.offset, a.length) < std::tie(b.id, b.offset, b.length);
}

// Appends the sites of the empty motifs `empty` (indices into `names`) in
// `size` bytes of text from record offset `base`: one at every offset, the
// end included, with the id "name," (",,rc" on the reverse strand, with rc).
inline void append_empty_sites(const std::vector<std::uint32_t>& empty,
                               const std::vector<std::string>& names, bool rc, std::size_t size,
                               std::int64_t base, std::vector<LabelledHit>& hits) {
  for (const std::uint32_t m : empty)
    for (std::size_t o = 0; o <= size; ++o)
      for (const bool reverse : {false, true}) {
        if (reverse && !rc) break;
        LabelledHit hit;
        hit.offset = base + static_cast<std::int64_t>(o);
        hit.motif = m;
        hit.rc = reverse;
        hit.id = names[m] + (reverse ? ",,rc" : ",");
        hits.push_back(std::move(hit));
      }
}

#endif
