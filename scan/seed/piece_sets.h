// scan/seed/piece_sets.h - many motifs of bases of one length at a high budget:
// candidate windows from sets of pieces that must all be exact.
//
// Cut a pattern of length L into n >= e + 1 pieces. A window within e
// substitutions of it differs in at most e of them, so at least r = n - e
// pieces are exact. Every r-subset of the pieces (a "set") is a gapped seed:
// the window's bases at the set's positions must equal the pattern's. All
// patterns of one length share the cut, so one pass over the text serves them
// all: at each window, each set's key (its bases, packed) is tested in a bit
// set of the patterns' keys for that set, and the patterns holding that key
// are verified on 2-bit codes. A window holds the keys of several sets at
// once; it is reported only by the set of its first r exact pieces, so each
// site comes once without a record of the ones seen.
//
// With n = e + 1 this is the plain pigeonhole seed. More pieces make longer
// keys, which pass far fewer windows (1,000 20-base guides at budget 4 on both
// strands: 39 windows an offset with 5 pieces, about 4 with 6), at the price
// of more sets to test at each window (5, then 15). choose_pieces weighs the
// two for a given count of patterns.
#ifndef ORTANIK_SCAN_SEED_PIECE_SETS_H
#define ORTANIK_SCAN_SEED_PIECE_SETS_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "scan/hit.h"

// Keys longer than this are cut to their first kMaxSetKey bases: a bit set
// of 4^10 bits (128 KiB) and a rank table of 64 KiB a set.
constexpr std::uint32_t kMaxSetKey = 10;

// A contiguous stretch of the window that a set's key takes, in codes of
// scan/codes.h (first base highest): key |= ((window >> right) & the mask of
// `length` bases) << left.
struct KeyRun {
  std::uint32_t right;
  std::uint32_t length;
  std::uint32_t left;
};

struct PieceSet {
  std::uint32_t bases = 0;             // key length, at most kMaxSetKey
  std::vector<std::uint32_t> pieces;   // the set, ascending
  std::vector<KeyRun> runs;            // adjacent pieces joined, cut at `bases`
  std::vector<std::uint64_t> bits;     // 4^bases bits: keys of some pattern
  std::vector<std::uint32_t> rank;     // per word of `bits`: keys set in the words before
  std::vector<std::uint32_t> begin;    // members of the key of rank k:
  std::vector<std::uint32_t> members;  //   members[begin[k] .. begin[k + 1])
};

// The patterns of one length, cut into `pieces` pieces.
struct PieceSetGroup {
  std::uint32_t length = 0;
  std::uint32_t pieces = 0;                // n
  std::uint32_t required = 0;              // r = n - e
  std::vector<std::uint64_t> piece_masks;  // the low bit of each base of piece k
  std::vector<PieceSet> sets;              // every r-subset, in lexicographic order
  std::vector<std::uint64_t> codes;        // member patterns' codes (scan/codes.h)
  std::vector<std::uint32_t> patterns;     //   and their caller's numbers
};

// How many pieces to cut `count` patterns of `length` bases into at budget
// e (1 <= e < length), by a cost estimate per window; 0 when the
// single-piece seeds of scan/seed/seed_scan.cpp would cost less.
std::uint32_t choose_pieces(std::uint32_t length, int e, std::size_t count);

// The group of `codes` (of texts of bases, scan/codes.h), numbered
// `patterns` by the caller, cut into `pieces` pieces (e + 1 <= pieces <= length).
PieceSetGroup make_piece_sets(std::uint32_t length, int e, std::uint32_t pieces,
                              const std::vector<std::uint64_t>& codes,
                              const std::vector<std::uint32_t>& patterns);

// Appends every window of `seq` within e substitutions of a member, as a
// hit of its caller's number, in no particular order. The members hold
// bases only, so a window holding any other byte is no site of them.
void scan_piece_sets(const PieceSetGroup& group, int e, std::string_view seq,
                     std::vector<Hit>& hits);

#endif
