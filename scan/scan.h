// scan/scan.h - finds every site of every variant-table entry in one record.
#ifndef ORTANIK_SCAN_SCAN_H
#define ORTANIK_SCAN_SCAN_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "motif/motif.h"

// Built once per run from the variant table; entries are numbered in table
// order (ascending variant id).
struct ScanIndex {
  std::vector<std::string> ids;       // variant id of entry i
  std::vector<std::string> variants;  // variant sequence of entry i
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

#endif
