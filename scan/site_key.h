// scan/site_key.h - one site as an engine hands it to be ordered: a pair of
// words, by `high`, then by `low`. What the words hold is the engine's
// (each engine's public header says how to make and read its keys).
#ifndef ORTANIK_SCAN_SITE_KEY_H
#define ORTANIK_SCAN_SITE_KEY_H

#include <cstdint>

struct SiteKey {
  std::uint64_t high;
  std::uint64_t low;
};

inline bool operator<(const SiteKey& a, const SiteKey& b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

inline bool operator==(const SiteKey& a, const SiteKey& b) {
  return a.high == b.high && a.low == b.low;
}

#endif
