// scan/hit.h - what the scan engines report, before the index turns it into
// sites: a pattern number (a distinct variant sequence), not a table entry.
#ifndef ORTANIK_SCAN_HIT_H
#define ORTANIK_SCAN_HIT_H

#include <cstdint>

constexpr std::uint32_t kNoPattern = 0xffffffffu;

struct Hit {
  std::uint32_t pattern;  // pattern number of the engine's caller
  std::int64_t offset;    // 0-based start in the record's sequence
};

#endif
