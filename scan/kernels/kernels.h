// scan/kernels/kernels.h - the exact multi-pattern kernels that the table and
// seed engines stand on: the packing of bases four to a byte, the packed
// 2-bit search and the byte automaton.
#ifndef ORTANIK_SCAN_KERNELS_KERNELS_H
#define ORTANIK_SCAN_KERNELS_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/hit.h"

// ---- Packing bases four to a byte, for the sampled packed scan.
//
// out[j] holds the codes of bytes 4j .. 4j+3 (A=0, C=1, G=2, T=3), the first
// in the highest two bits, so that eight bytes read big-endian hold 32
// consecutive bases in reading order. A, C, G and T always get their codes;
// any other byte gets some base (the portable path `byte_codes`' choice, the
// vector path one by the byte's low four bits), which is why every window a
// packed code proposes is checked against the bytes themselves.

// Which packing code runs. `automatic` takes the vector path when the CPU
// has AVX2 (checked once, at run time); `portable` forces the plain C++ path
// that every machine runs, so that tests cover it on any CPU.
enum class PackKernel { automatic, portable };
void set_pack_kernel(PackKernel kernel);
// "avx2" or "portable": the path that packing takes now.
const char* pack_kernel_name();

// Packs the `n` bytes at `s` into out[0 .. (n + 3) / 4); the last byte's
// unused low bits are 0. `byte_codes` maps each byte to its code (0..3) on
// the portable path; `stand_in` is the code of the bytes that are not a base
// on the vector path, other than lower-case a, c, g, t, which get their base.
void pack_bases(const unsigned char* s, std::size_t n,
                const std::array<std::uint8_t, 256>& byte_codes, std::uint8_t stand_in,
                std::uint8_t* out);

// ---- The packed search.
//
// Exact multi-pattern search for patterns of A, C, G and T up to 32 bases,
// by a 2-bit rolling code of the window and a bitmap filter.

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

// ---- The byte automaton.
//
// Exact multi-pattern search over bytes (Aho-Corasick), for patterns the
// packed engine cannot hold: any byte, any length.

// A full transition table over byte classes. State s's row starts at
// s << class_shift; a transition holds the next state's row start.
struct ByteAutomaton {
  std::vector<std::uint8_t> byte_class;  // 256 entries; class 0: byte in no pattern
  std::uint32_t class_shift = 0;
  std::vector<std::uint32_t> next;    // rows of 1 << class_shift transitions
  std::vector<std::uint32_t> output;  // state -> pattern ending there, or kNoPattern
  std::vector<std::uint32_t> depth;   // state -> its distance from the root
  std::vector<std::uint32_t> report;  // state -> first state on its suffix chain (itself
                                      // included) with an output, or kNoPattern
  std::vector<std::uint32_t> chain;   // state -> next such state below it, or kNoPattern
};

// From distinct non-empty patterns, each with its number; no states when
// there are none.
ByteAutomaton make_automaton(
    const std::vector<std::pair<std::string_view, std::uint32_t>>& members);

// Appends a hit for every occurrence of every pattern in `seq`, overlaps
// included, in order of the occurrence's last byte.
void scan_automaton(const ByteAutomaton& ac, std::string_view seq, std::vector<Hit>& hits);

#endif
