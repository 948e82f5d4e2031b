// scan/pieces.h - one record scanned piece by piece, whatever the engine.
//
// An engine finds hits in contiguous text. A record that arrives in pieces
// (blocks of the input with their line ends removed) is scanned one piece at
// a time in place; the sites that cross from one piece into the next are
// found by scanning the junction: the last (longest - 1) bytes of what came
// before, carried over, joined with the first (longest - 1) bytes of the new
// piece. Of the junction's hits only those that start in the carried part
// and end in the new piece are kept: the others lie wholly in one side and
// are found there. Hits keep record offsets (64-bit), and for each pattern
// they arrive in ascending offset order, as a scan of the whole record gives
// them: a pattern's hits that end before the junction start before its
// junction hits, which start before the new piece.
//
// The engine provides:
//   std::size_t longest() const;       // longest window a hit can span
//   void find(std::string_view text, std::int64_t base, std::vector<Hit>& hits) const;
//                                      // appends the hits in `text`, offsets
//                                      // counted from `base`
//   std::int64_t hit_start(const Hit&) const;
//   std::int64_t hit_end(const Hit&) const;  // one past its last byte
// Memory: the carry and the hits; never the record.
#ifndef ORTANIK_SCAN_PIECES_H
#define ORTANIK_SCAN_PIECES_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

template <typename Hit>
struct PieceScan {
  std::int64_t length = 0;  // bytes of the record so far
  std::string carry;        // its last (longest - 1) bytes, fewer at the start
  std::vector<Hit> hits;    // hits so far, record offsets
};

template <typename Hit>
void begin_pieces(PieceScan<Hit>& scan) {
  scan.length = 0;
  scan.carry.clear();
  scan.hits.clear();
}

template <typename Engine, typename Hit>
void scan_piece_with(const Engine& engine, PieceScan<Hit>& scan, std::string_view piece) {
  if (piece.empty()) return;
  const std::size_t longest = engine.longest();
  const std::size_t keep = longest > 0 ? longest - 1 : 0;
  if (keep > 0 && !scan.carry.empty()) {
    const std::size_t carried = scan.carry.size();
    const std::size_t first = scan.hits.size();
    scan.carry.append(piece.substr(0, std::min(keep, piece.size())));
    engine.find(scan.carry, scan.length - static_cast<std::int64_t>(carried), scan.hits);
    const std::int64_t seam = scan.length;
    const auto kept =
        std::remove_if(scan.hits.begin() + static_cast<std::ptrdiff_t>(first), scan.hits.end(),
                       [&](const Hit& hit) {
                         return engine.hit_start(hit) >= seam || engine.hit_end(hit) <= seam;
                       });
    scan.hits.erase(kept, scan.hits.end());
    scan.carry.resize(carried);
  }
  engine.find(piece, scan.length, scan.hits);
  scan.length += static_cast<std::int64_t>(piece.size());
  if (piece.size() >= keep) {
    scan.carry.assign(piece.substr(piece.size() - keep));
  } else {
    scan.carry.append(piece);
    if (scan.carry.size() > keep) scan.carry.erase(0, scan.carry.size() - keep);
  }
}

// One chunk of a record scanned on its own, as the threads do: `text` holds
// record bytes from offset `base` on, of which the first `overlap` are the
// end of the chunk before (overlap = min(longest - 1, base)). Of the chunk's
// hits only those that end beyond the overlap are kept: one wholly inside it
// was found in the chunk before, and every hit ending beyond it starts inside
// the chunk. Over the chunks of a record, in order, this appends each hit of
// the whole record exactly once, each pattern's offsets ascending.
template <typename Engine, typename Hit>
void scan_chunk_with(const Engine& engine, std::string_view text, std::int64_t base,
                     std::size_t overlap, std::vector<Hit>& hits) {
  if (text.empty()) return;
  const std::size_t first = hits.size();
  engine.find(text, base, hits);
  if (overlap == 0) return;
  const std::int64_t seam = base + static_cast<std::int64_t>(overlap);
  hits.erase(std::remove_if(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(),
                            [&](const Hit& hit) { return engine.hit_end(hit) <= seam; }),
             hits.end());
}

#endif
