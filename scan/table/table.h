// scan/table/table.h - finds every site of every variant-table entry in one record.
//
// The index groups the entries by distinct variant sequence ("pattern"), so
// that each record is searched once per pattern class rather than once per
// entry: patterns of A, C, G and T only, up to 32 bases, by the packed
// engine (scan/kernels/kernels.h, one pass for all lengths); every other non-empty
// pattern (lower case, N, other bytes, longer than 32) by the byte automaton
// (scan/kernels/kernels.h); the empty pattern without any search. The engines
// report hits by pattern; the index turns them into sites by entry.
#ifndef ORTANIK_SCAN_TABLE_TABLE_H
#define ORTANIK_SCAN_TABLE_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "motif/motif.h"
#include "scan/kernels/kernels.h"
#include "scan/pieces.h"

// Built once per run from the variant table; entries are numbered in table
// order (ascending variant id), patterns in order of their first entry.
struct ScanIndex {
  std::vector<std::string> ids;       // variant id of entry i
  std::vector<std::string> variants;  // variant sequence of entry i

  std::vector<std::uint32_t> entry_pattern;    // pattern of entry i
  std::vector<std::uint32_t> pattern_lengths;  // length of pattern p
  std::vector<std::uint32_t> entry_begin;      // entries of pattern p, ascending:
  std::vector<std::uint32_t>
      pattern_entries;  //   pattern_entries[entry_begin[p] .. entry_begin[p+1])
  std::uint32_t empty_pattern = kNoPattern;  // the pattern "", when an entry has it
  std::vector<PackedGroup> packed;           // ascending length
  ByteAutomaton automaton;                   // no states when no pattern needs it
  std::size_t longest = 0;                   // length of the longest pattern
};

struct Site {
  std::uint32_t entry;  // index into ScanIndex::ids / ::variants
  std::int64_t offset;  // 0-based start in the record's sequence
};

ScanIndex build_index(const VariantTable& variants);

// Every offset at which `pattern` occurs in `seq`, ascending, overlaps
// included; an empty pattern occurs at every offset from 0 to seq.size().
// The per-variant search: the oracle of the scans' tests.
std::vector<std::int64_t> findall(std::string_view seq, std::string_view pattern);

// Replaces `sites` with every site in `seq`, ordered by entry, then by offset:
// exactly the offsets findall gives for each entry's variant, overlaps
// included, an entry with an empty variant at every offset 0..seq.size().
void scan_record(const ScanIndex& index, std::string_view seq, std::vector<Site>& sites);

// The same scan of a record that arrives in pieces (see scan/pieces.h):
// begin_record, then scan_piece for each piece in order, then end_record,
// which replaces `sites` with exactly what scan_record gives for the
// concatenated pieces. The record is never held: memory is the carry-over
// between pieces and the record's hits.
using RecordScan = PieceScan<Hit>;
void begin_record(RecordScan& scan);
void scan_piece(const ScanIndex& index, RecordScan& scan, std::string_view piece);
void end_record(const ScanIndex& index, RecordScan& scan, std::vector<Site>& sites);

// The same scan of a record cut into overlapping chunks that are scanned
// apart, on any thread (see scan_chunk_with in scan/pieces.h): scan_chunk
// appends the hits of one chunk, and record_sites turns the hits of all the
// record's chunks, appended in chunk order, into what scan_record gives for
// the record of `length` bytes. `hits` is left unspecified.
void scan_chunk(const ScanIndex& index, std::string_view text, std::int64_t base,
                std::size_t overlap, std::vector<Hit>& hits);
void record_sites(const ScanIndex& index, std::int64_t length, std::vector<Hit>& hits,
                  std::vector<Site>& sites);

#endif
