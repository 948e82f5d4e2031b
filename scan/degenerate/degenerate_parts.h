// scan/degenerate/degenerate_parts.h - what the parts of the code-set
// search (scan/degenerate/degenerate.h) share. Used by those files alone:
// build.cpp makes a CodeSearch (groups, strands, window tables), find.cpp
// finds the sites (by window table, or by the text's bit planes and the
// pieces' keys), order.cpp puts a record's sites in id order and writes a
// keyed site's line.
#ifndef ORTANIK_SCAN_DEGENERATE_DEGENERATE_PARTS_H
#define ORTANIK_SCAN_DEGENERATE_DEGENERATE_PARTS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "motif/iupac.h"
#include "scan/degenerate/degenerate.h"

namespace degenerate_parts {

// The order of a byte among the letters of v (A B C D G H K M N R S T V W Y,
// byte order), so that 4 bits a letter keep v's byte order.
constexpr std::array<std::uint8_t, 256> make_letter_ranks() {
  std::array<std::uint8_t, 256> ranks{};
  const char letters[] = "ABCDGHKMNRSTVWY";
  for (std::uint8_t i = 0; letters[i] != 0; ++i) ranks[static_cast<unsigned char>(letters[i])] = i;
  return ranks;
}
constexpr std::array<std::uint8_t, 256> kLetterRank = make_letter_ranks();

// Positions of base set `s` among 64 bytes given their code bit-planes.
inline std::uint64_t in_set(BaseSet s, std::uint64_t lo, std::uint64_t hi) {
  std::uint64_t m = 0;
  if (s & kBaseA) m |= ~hi & ~lo;
  if (s & kBaseC) m |= ~hi & lo;
  if (s & kBaseG) m |= hi & ~lo;
  if (s & kBaseT) m |= hi & lo;
  return m;
}

// The variant id of a site: `oriented` is the window as read against P (its
// reverse complement on the reverse strand); `mismatches` is set to its
// mismatches.
std::string site_id(const std::string& name, const std::string& pattern, std::string_view oriented,
                    bool rc, std::uint32_t& mismatches);

}  // namespace degenerate_parts

#endif
