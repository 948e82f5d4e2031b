// tests/chunked.h - a record scanned in chunks cut at given offsets, as the
// threads cut it, for the tests that compare an engine with its model.
#ifndef ORTANIK_TESTS_CHUNKED_H
#define ORTANIK_TESTS_CHUNKED_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scan/pieces.h"

// Appends the hits of `text` cut into chunks at `cuts` (ascending offsets
// within it): each chunk with the overlap of longest() - 1 bytes before it,
// through scan_chunk_with, so that each hit of the record comes once.
template <typename Engine, typename Hit>
void scan_in_chunks(const Engine& engine, std::string_view text,
                    const std::vector<std::size_t>& cuts, std::vector<Hit>& hits) {
  const std::size_t keep = engine.longest() > 0 ? engine.longest() - 1 : 0;
  std::vector<std::size_t> bounds{0};
  bounds.insert(bounds.end(), cuts.begin(), cuts.end());
  bounds.push_back(text.size());
  for (std::size_t c = 0; c + 1 < bounds.size(); ++c) {
    const std::size_t begin = bounds[c], end = bounds[c + 1];
    if (begin == end) continue;
    const std::size_t overlap = std::min(keep, begin);
    scan_chunk_with(engine, text.substr(begin - overlap, end - begin + overlap),
                    static_cast<std::int64_t>(begin - overlap), overlap, hits);
  }
}

#endif
