// app/search.h - the search run: motifs in, one tabular record per site out.
#ifndef ORTANIK_APP_SEARCH_H
#define ORTANIK_APP_SEARCH_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "motif/motif.h"

struct SearchSummary {
  std::int64_t sites = 0;      // sites found = tabular records written
  std::int64_t sequences = 0;  // sequence records read, those without a site included
};

// Most variant-table entries a run may build; beyond it the run stops before
// expanding instead of exhausting memory. It applies where the table is
// built: when a motif name or sequence holds a comma.
constexpr std::uint64_t kMaxVariants = 10000000;
// Without a comma the table is not built, and only its size, printed as a
// signed 64-bit count, bounds the run.
constexpr std::uint64_t kMaxTableSize = 9223372036854775807u;

// Loads the motifs, expands them (or, when no motif name or sequence holds a
// comma, finds the same sites from the motifs alone) and scans every record
// of the sequence file for every variant, writing "seq-id\toffset\tvariant-id\tvariant\n" per site:
// records in file order, within a record by variant id, then by offset.
// Throws std::runtime_error with a one-line message when an input cannot be
// opened or read, the output cannot be created or written, or the variant
// table would exceed kMaxVariants (built) or kMaxTableSize (not built); the
// output is not touched when the fault is found before the scan.
SearchSummary match(std::string motif_path, std::string seq_path, std::string out_path,
                    int budget, bool rc, Alphabet alphabet);

// Every offset at which `pattern` occurs in `seq`, ascending, overlaps
// included; an empty pattern occurs at every offset from 0 to seq.size().
std::vector<std::int64_t> findall(std::string_view seq, std::string_view pattern);

#endif
