// scan/packed.h - exact multi-pattern search for patterns of A, C, G and T
// up to 32 bases, by a 2-bit rolling code of the window and a bitmap filter.
#ifndef ORTANIK_SCAN_PACKED_H
#define ORTANIK_SCAN_PACKED_H

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/hit.h"

constexpr std::uint32_t kMaxPacked = 32;  // bases in one 64-bit code

// The A/C/G/T patterns of one length, keyed by their 2-bit code (scan/codes.h:
// A=0, C=1, G=2, T=3, first base in the highest bits).
struct PackedGroup {
  std::uint32_t length = 0;                    // 1..32
  std::uint32_t filter_bits = 0;               // log2 of the filter's size in bits
  bool direct = false;                         // filter indexed by the code itself (exact)
  std::uint32_t stride = 1;                    // filter tests every stride-th offset only
  std::array<std::uint8_t, 256> byte_codes{};  // byte -> base code; other bytes get a
                                               // base whose run of q is no filter key
  std::vector<std::uint64_t> filter;           // bit set over the codes (direct) or hashed codes of
                                               // the (length - stride + 1)-mers at the first
                                               // `stride` offsets of the patterns
  std::vector<std::uint8_t> key_map;           // the filter as one byte (0 or 1) per code, when the
                                               // q-mers are short (2q <= kMaxKeyMapBits); the scan
                                               // then takes the q-mers from packed bases
  std::vector<std::uint8_t> key_places;        // with key_map, per code the places t (bit t,
                                               // t < stride) at which it is a pattern's q-mer:
                                               // a q-mer that passes at x starts windows at x - t
  std::uint8_t stand_in = 0;                   // the base that stands in for other bytes
  std::uint32_t table_bits = 0;                // log2 of the open-addressing table's size
  std::vector<std::uint64_t> codes;            // open-addressing table: code -> ...
  std::vector<std::uint32_t> patterns;         // ... pattern number, kNoPattern in empty slots
  std::vector<std::uint64_t> windows;  // when not empty, in place of the table: bit set over
                                       // the 4^length window codes that are hits (pattern 0)
};

// Whether the packed engine can hold `pattern`: 1 to 32 bytes, all of them
// A, C, G or T.
bool packable(std::string_view pattern);
std::uint64_t pack(std::string_view pattern);

// One group from the (code, pattern number) pairs of one length; `sampled`
// lets it test only every stride-th offset (for a group scanned alone).
PackedGroup make_group(std::uint32_t length,
                       const std::vector<std::pair<std::uint64_t, std::uint32_t>>& members,
                       bool sampled);

// A group whose hits are the windows of `length` bases (length <= 16) whose
// code has its bit set in `windows` (4^length bits, first base in the highest
// bits), each reported as pattern 0: the sampled filter of make_group over a
// set of windows given as a bit set rather than a list of patterns.
PackedGroup make_window_group(std::uint32_t length, std::vector<std::uint64_t> windows);

// Appends a hit for every occurrence in `seq` of every pattern of the groups
// (ascending length, distinct patterns); the order of the hits is unspecified
// beyond each pattern's offsets ascending.
void scan_packed(const std::vector<PackedGroup>& groups, std::string_view seq,
                 std::vector<Hit>& hits);

#endif
