// scan/scan.h - finds every site of every variant-table entry in one record.
//
// The index groups the entries by distinct variant sequence ("pattern"), so
// that each record is searched once per pattern class rather than once per
// entry: patterns of A, C, G and T only, up to 32 bases, by a 2-bit rolling
// code of the window (one pass for all lengths); every other non-empty
// pattern (lower case, N, other bytes, longer than 32) by an Aho-Corasick
// automaton over bytes; the empty pattern without any search.
#ifndef ORTANIK_SCAN_SCAN_H
#define ORTANIK_SCAN_SCAN_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "motif/motif.h"
#include "scan/pieces.h"

constexpr std::uint32_t kNoPattern = 0xffffffffu;

// The A/C/G/T patterns of one length, keyed by their 2-bit code (A=0, C=1,
// G=2, T=3, first base in the highest bits).
struct PackedGroup {
  std::uint32_t length = 0;             // 1..32
  std::uint32_t filter_bits = 0;        // log2 of the filter's size in bits
  bool direct = false;                  // filter indexed by the code itself (exact)
  std::uint32_t stride = 1;             // filter tests every stride-th offset only
  std::array<std::uint8_t, 256> byte_codes{};  // byte -> base code; other bytes get a
                                               // base whose run of q is no filter key
  std::vector<std::uint64_t> filter;    // bit set over the codes (direct) or hashed codes of
                                        // the (length - stride + 1)-mers at the first
                                        // `stride` offsets of the patterns
  std::uint32_t table_bits = 0;         // log2 of the open-addressing table's size
  std::vector<std::uint64_t> codes;     // open-addressing table: code -> ...
  std::vector<std::uint32_t> patterns;  // ... pattern number, kNoPattern in empty slots
};

// Aho-Corasick automaton as a full transition table over byte classes.
// State s's row starts at s << class_shift; a transition holds the next
// state's row start.
struct ByteAutomaton {
  std::vector<std::uint8_t> byte_class;  // 256 entries; class 0: byte in no pattern
  std::uint32_t class_shift = 0;
  std::vector<std::uint32_t> next;       // rows of 1 << class_shift transitions
  std::vector<std::uint32_t> output;     // state -> pattern ending there, or kNoPattern
  std::vector<std::uint32_t> report;     // state -> first state on its suffix chain (itself
                                         // included) with an output, or kNoPattern
  std::vector<std::uint32_t> chain;      // state -> next such state below it, or kNoPattern
};

// Built once per run from the variant table; entries are numbered in table
// order (ascending variant id), patterns in order of their first entry.
struct ScanIndex {
  std::vector<std::string> ids;       // variant id of entry i
  std::vector<std::string> variants;  // variant sequence of entry i

  std::vector<std::uint32_t> entry_pattern;    // pattern of entry i
  std::vector<std::uint32_t> pattern_lengths;  // length of pattern p
  std::vector<std::uint32_t> entry_begin;      // entries of pattern p, ascending:
  std::vector<std::uint32_t> pattern_entries;  //   pattern_entries[entry_begin[p] .. entry_begin[p+1])
  std::uint32_t empty_pattern = kNoPattern;    // the pattern "", when an entry has it
  std::vector<PackedGroup> packed;             // ascending length
  ByteAutomaton general;                       // no states when no pattern needs it
  std::size_t longest = 0;                     // length of the longest pattern
};

struct Site {
  std::uint32_t entry;  // index into ScanIndex::ids / ::variants
  std::int64_t offset;  // 0-based start in the record's sequence
};

ScanIndex build_index(const VariantTable& variants);

// Replaces `sites` with every site in `seq`, ordered by entry, then by offset:
// exactly the offsets findall gives for each entry's variant, overlaps
// included, an entry with an empty variant at every offset 0..seq.size().
void scan_record(const ScanIndex& index, std::string_view seq, std::vector<Site>& sites);

// The same scan of a record that arrives in pieces (see scan/pieces.h):
// begin_record, then scan_piece for each piece in order, then end_record,
// which replaces `sites` with exactly what scan_record gives for the
// concatenated pieces. The record is never held: memory is the carry-over
// between pieces and the record's hits. `hits` holds pattern numbers in
// `entry` until end_record.
using RecordScan = PieceScan<Site>;
void begin_record(RecordScan& scan);
void scan_piece(const ScanIndex& index, RecordScan& scan, std::string_view piece);
void end_record(const ScanIndex& index, RecordScan& scan, std::vector<Site>& sites);

#endif
