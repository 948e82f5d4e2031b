// scan/gapped/align.cpp - the alignment: banded bounds of the edits beside
// a piece (by furthest reach, or on byte lanes), the exact banded table
// that gives each window its best alignment, and the sites it makes.
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "motif/iupac.h"
#include "motif/motif.h"
#include "scan/gapped/gapped_parts.h"

namespace gapped_parts {

namespace {

// The fewest edits (limit + 1 when more) of a banded alignment that starts
// at the piece's edge and walks away from it: `rows` motif positions from
// `pos` by `pos_step`, against text bytes from `at` by `dir`, with a free end.
// Gap rules are left out (a gap may go anywhere): this bounds the real count
// from below. Found by furthest reach per diagonal (diagonal d: text bytes
// consumed minus positions consumed), one round per edit, sliding along
// matches, which unit edits make safe.
int side_edits(const std::uint8_t* cost, std::int64_t pos, int pos_step, int rows,
               std::string_view text, std::int64_t at, int dir, int gaps, int limit, Scratch& s) {
  constexpr int kNone = -1;
  const int band = 2 * gaps + 1;
  const std::int64_t avail = dir > 0 ? static_cast<std::int64_t>(text.size()) - at : at + 1;
  auto cost_at = [&](int x, std::int64_t y) {
    const unsigned char byte = static_cast<unsigned char>(text[at + dir * y]);
    return cost[(pos + static_cast<std::int64_t>(pos_step) * x) * 5 + kBaseCode[byte]];
  };
  auto slide = [&](int d, int x) {
    while (x < rows && x + d < avail && cost_at(x, x + d) == 0) ++x;
    return x;
  };
  int* prev = s.prev.data();
  int* cur = s.cur.data();
  for (int b = 0; b < band; ++b) prev[b] = kNone;
  prev[gaps] = slide(0, 0);
  if (prev[gaps] >= rows) return 0;
  for (int k = 1; k <= limit; ++k) {
    for (int b = 0; b < band; ++b) {
      const int d = b - gaps;
      int x = prev[b];  // the same diagonal, an edit spent elsewhere
      if (prev[b] != kNone && prev[b] < rows && prev[b] + d >= 0 && prev[b] + d < avail &&
          cost_at(prev[b], prev[b] + d) == 1)
        x = prev[b] + 1;  // a mismatch
      if (b + 1 < band && prev[b + 1] != kNone && prev[b + 1] < rows && prev[b + 1] + 1 + d >= 0)
        x = std::max(x, prev[b + 1] + 1);  // a position left out
      if (b > 0 && prev[b - 1] != kNone && prev[b - 1] + d <= avail)
        x = std::max(x, prev[b - 1]);  // a byte left unpaired
      if (x != kNone) x = slide(d, x);
      cur[b] = x;
      if (x >= rows) return k;
    }
    std::swap(prev, cur);
  }
  return limit + 1;
}

// Lane-wise minimum of lanes below 128.
std::uint64_t lane_min(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t mask = ((((a | kHigh) - b) & kHigh) >> 7) * 0xff;  // lanes with a >= b
  return (b & mask) | (a & ~mask);
}

// side_edits on byte lanes, a row of the band per motif position without
// branches: lane b holds diagonal b - gaps. The caller checks that every
// byte read lies in the text, gaps <= kMaxLaneGaps, limit <= kMaxLaneLimit.
int side_lanes(const GappedMotif& motif, bool rc, std::int64_t pos, int pos_step, int rows,
               const char* text, std::int64_t at, int dir, int gaps, int limit) {
  const int band = 2 * gaps + 1;
  const std::uint64_t over = static_cast<std::uint64_t>(limit + 1);
  const std::uint64_t cap = over * kOnes;
  const std::uint64_t in_band = (std::uint64_t{1} << (8 * band)) - 1;
  const std::uint64_t reject = (0x80 - over) * kOnes;  // lane + reject >= 128: lane >= over
  const std::uint8_t* accept = rc ? motif.accept_rc.data() : motif.accept.data();
  std::uint64_t row = 0;
  for (int b = 0; b < band; ++b) {
    const int d = b - gaps;
    const std::uint64_t v =
        d < 0 ? over : std::min<std::uint64_t>(static_cast<std::uint64_t>(d), over);
    row |= v << (8 * b);
  }
  row = (row & in_band) | (cap & ~in_band);
  for (int x = 1; x <= rows; ++x) {
    const std::int64_t p = pos + static_cast<std::int64_t>(pos_step) * (x - 1);
    const std::uint64_t t = dir > 0 ? load8(text + at + (x - 1) - gaps)
                                    : __builtin_bswap64(load8(text + at - (x - 1) + gaps - 7));
    const std::uint8_t* a = accept + p * 4;
    const std::uint64_t differs = nonzero(t ^ (a[0] * kOnes)) & nonzero(t ^ (a[1] * kOnes)) &
                                  nonzero(t ^ (a[2] * kOnes)) & nonzero(t ^ (a[3] * kOnes));
    std::uint64_t cost = differs >> 7;
    if (!motif.may_mismatch[static_cast<std::size_t>(p)]) cost *= 0x3f;
    std::uint64_t cur = lane_min(row + cost, (row >> 8) + kOnes);
    cur = lane_min(cur, ((cur << 8) | over) + kOnes);
    cur = lane_min(cur, ((cur << 16) | (cap & 0xffff)) + 2 * kOnes);
    cur = lane_min(cur, ((cur << 32) | (cap & 0xffffffffull)) + 4 * kOnes);
    cur = lane_min(cur, cap);
    cur = (cur & in_band) | (cap & ~in_band);
    if (((cur + reject) & kHigh) == kHigh) return limit + 1;
    row = cur;
  }
  int best = limit + 1;
  for (int b = 0; b < band; ++b) best = std::min(best, static_cast<int>((row >> (8 * b)) & 0xff));
  return best;
}

// The cheaper of the two ways, where the lanes may be used.
int side_bound(const GappedMotif& motif, bool rc, std::int64_t pos, int pos_step, int rows,
               std::string_view text, std::int64_t at, int dir, int gaps, int limit, Scratch& s) {
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  const bool fits = dir > 0 ? at - gaps >= 0 && at + rows - 1 - gaps + 7 < size
                            : at - (rows - 1) + gaps - 7 >= 0 && at + gaps < size;
  if (rows > 0 && fits && gaps <= kMaxLaneGaps && limit <= kMaxLaneLimit)
    return side_lanes(motif, rc, pos, pos_step, rows, text.data(), at, dir, gaps, limit);
  const std::uint8_t* cost = rc ? motif.cost_rc.data() : motif.cost.data();
  return side_edits(cost, pos, pos_step, rows, text, at, dir, gaps, limit, s);
}

void emit(const GappedPlan& search, std::uint32_t motif_index, bool rc, std::string_view text,
          std::int64_t base, std::int64_t start, std::int64_t end, Scratch& s,
          std::vector<LabelledHit>& hits) {
  const GappedMotif& motif = search.motifs[motif_index];
  for (const GappedBest& best : s.best) {
    LabelledHit hit;
    const std::int64_t o = rc ? end - best.length : start;
    hit.offset = base + o;
    hit.length = best.length;
    hit.motif = motif_index;
    hit.edits = static_cast<std::uint32_t>(best.edits);
    hit.rc = rc;
    hit.id.reserve(motif.name.size() + best.variant.size() + best.label.size() + 4);
    hit.id.append(motif.name).append(1, ',').append(best.variant).append(best.label);
    if (rc) hit.id.append(",rc");
    hit.window.assign(text.substr(static_cast<std::size_t>(o), best.length));
    hits.push_back(std::move(hit));
  }
}

}  // namespace

void align_at(const GappedPlan& search, std::uint32_t motif_index, bool rc, std::string_view text,
              std::int64_t base, std::int64_t o, Scratch& s, std::vector<LabelledHit>& hits) {
  const GappedMotif& motif = search.motifs[motif_index];
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  const std::int64_t m = static_cast<std::int64_t>(motif.pattern.size());
  const int g = motif.gaps;
  if (!rc) {
    if (o < 0 || o >= size) return;
    const std::int64_t n = std::min<std::int64_t>(m + g, size - o);
    best_alignments(motif, text.substr(static_cast<std::size_t>(o), static_cast<std::size_t>(n)),
                    s.best);
    emit(search, motif_index, false, text, base, o, 0, s, hits);
  } else {
    if (o < 1 || o > size) return;
    const std::int64_t n = std::min<std::int64_t>(m + g, o);
    s.t.resize(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j)
      s.t[static_cast<std::size_t>(j)] = complement(text[o - 1 - j]);
    best_alignments(motif, s.t, s.best);
    emit(search, motif_index, true, text, base, 0, o, s, hits);
  }
}

bool passes(const GappedPlan& search, const GappedRef& ref, std::string_view text, std::int64_t q,
            std::uint32_t checked, Scratch& s) {
  const GappedMotif& motif = search.motifs[ref.motif];
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  const std::int64_t m = static_cast<std::int64_t>(motif.pattern.size());
  const std::int64_t len = ref.length;
  const std::int64_t start = ref.start;
  if (q < 0 || q + len > size) return false;
  const std::uint8_t* cost = ref.rc ? motif.cost_rc.data() : motif.cost.data();
  for (std::int64_t x = checked; x < len; ++x) {
    const std::int64_t p = ref.rc ? start + len - 1 - x : start + x;
    if (cost[p * 5 + kBaseCode[static_cast<unsigned char>(text[q + x])]] != 0) return false;
  }
  const int e = motif.edits;
  const int g = motif.gaps;
  const int after = static_cast<int>(m - start - len);
  const int before = static_cast<int>(start);
  // Motif positions after the piece read away from it: up the text on the
  // forward strand, down it on the reverse one.
  // The longer side first: it rejects more, and the other gets what is left.
  auto right = [&](int limit) {
    return ref.rc ? side_bound(motif, true, start + len, 1, after, text, q - 1, -1, g, limit, s)
                  : side_bound(motif, false, start + len, 1, after, text, q + len, 1, g, limit, s);
  };
  auto left = [&](int limit) {
    return ref.rc ? side_bound(motif, true, start - 1, -1, before, text, q + len, 1, g, limit, s)
                  : side_bound(motif, false, start - 1, -1, before, text, q - 1, -1, g, limit, s);
  };
  const int first = after >= before ? right(e) : left(e);
  if (first > e) return false;
  const int second = after >= before ? left(e - first) : right(e - first);
  return second <= e - first;
}

void candidate(const GappedPlan& search, const GappedRef& ref, std::string_view text,
               std::int64_t base, std::int64_t q, std::uint32_t checked, Scratch& s,
               std::vector<LabelledHit>& hits) {
  if (!passes(search, ref, text, q, checked, s)) return;
  const auto [from, count] = windows_of(search, ref, q);
  for (int d = 0; d < count; ++d)
    align_at(search, ref.motif, ref.rc, text, base, from + d, s, hits);
}

namespace {

bool is_base(char c) { return kBaseCode[static_cast<unsigned char>(c)] < 4; }

void append_group(std::string& label, char a, std::uint32_t pos, char b) {
  label.push_back(',');
  label.push_back(a);
  label.append(std::to_string(pos));
  label.push_back(b);
}

// A cell of the alignment table: the best way to it, edits -1 for none.
struct Cell {
  int edits = -1;
  std::string label, variant;
};

// The table over (motif position i, window byte j, gaps k) of
// best_alignments. Only the band |j - i| <= g is kept; a cell outside it
// reads as none.
struct Band {
  int g = 0, width = 0, jmax = 0;
  int seeds = 1;  // seed edit counts kept: 0 .. seeds - 1
  std::vector<Cell> cells;
  Cell none;

  Band(int m, int gaps, int last, int seed_states)
      : g(gaps),
        width(2 * gaps + 1),
        jmax(last),
        seeds(seed_states),
        cells(static_cast<std::size_t>((m + 1) * (2 * gaps + 1) * (gaps + 1) * seed_states)) {}
  bool in_band(int i, int j) const { return j >= 0 && j <= jmax && j - i >= -g && j - i <= g; }
  Cell& at(int i, int j, int k, int s = 0) {
    return cells[static_cast<std::size_t>(((i * width + (j - i + g)) * (g + 1) + k) * seeds + s)];
  }
  const Cell& read(int i, int j, int k, int s = 0) {
    return i >= 0 && s >= 0 && in_band(i, j) ? at(i, j, k, s) : none;
  }
};

// Takes the way to `to` from `from` at `cost` more edits (at most e in all)
// with the edit group `group`, where it is better; `byte`: the variant's
// byte, -1 for none.
void offer(Cell& to, const Cell& from, int cost, const std::string& group, int byte, int e) {
  if (from.edits < 0 || from.edits + cost > e) return;
  const int edits = from.edits + cost;
  if (to.edits >= 0 && to.edits < edits) return;
  std::string label = from.label + group;
  if (to.edits == edits && to.label <= label) return;
  to.edits = edits;
  to.label = std::move(label);
  to.variant = from.variant;
  if (byte >= 0) to.variant.push_back(static_cast<char>(byte));
}

// The ways into cell (i, j, k): a pair, a deletion of position i or an
// insertion of t[j - 1], each within the motif's rules.
void fill_cell(const GappedMotif& motif, std::string_view t, Band& band, int i, int j, int k,
               int s, std::string& group) {
  const int g = motif.gaps;
  const int e = motif.edits;
  const int gb = static_cast<int>(motif.guide_begin);
  const int ge = static_cast<int>(motif.guide_end);
  Cell& cell = band.at(i, j, k, s);
  // The seed edits an edit at position i (1-based) makes: a mismatch or a
  // deletion there, an insertion after it when i and i + 1 are both seed.
  const bool at_seed = i - 1 >= motif.seed_begin && i - 1 < motif.seed_end;
  const bool in_seed = i - 1 >= motif.seed_begin && i < motif.seed_end;
  const int sm = s - (at_seed ? 1 : 0), si = s - (in_seed ? 1 : 0);
  // The cell's gaps split into insertions and deletions by j - i: one past
  // a cap of its kind is never reached.
  const int insertions = (k + (j - i)) / 2, deletions = (k - (j - i)) / 2;
  if ((motif.max_insertions >= 0 && insertions > motif.max_insertions) ||
      (motif.max_deletions >= 0 && deletions > motif.max_deletions))
    return;
  if (i > 0 && j > 0 && j - 1 >= i - 1 - g && j - 1 <= i - 1 + g) {
    const char p = motif.pattern[static_cast<std::size_t>(i - 1)];
    const char b = t[static_cast<std::size_t>(j - 1)];
    const bool match = motif.degenerate ? (kIupacSet[static_cast<unsigned char>(p)] &
                                           kSequenceBase[static_cast<unsigned char>(b)]) != 0
                                        : p == b;
    const bool guide = i - 1 >= gb && i - 1 < ge;
    if (match) {
      group.clear();
      offer(cell, band.read(i - 1, j - 1, k, s), 0, group, static_cast<unsigned char>(p), e);
    } else if (guide && is_base(b)) {
      group.clear();
      append_group(group, p, static_cast<std::uint32_t>(i), b);
      offer(cell, band.read(i - 1, j - 1, k, sm), 1, group, static_cast<unsigned char>(b), e);
    }
  }
  // Deletion of position i (1-based), strictly inside the motif.
  if (k > 0 && i > 0 && i - 1 > gb && i - 1 < ge - 1 && j >= i - 1 - g && j <= i - 1 + g) {
    group.clear();
    append_group(group, motif.pattern[static_cast<std::size_t>(i - 1)],
                 static_cast<std::uint32_t>(i), '-');
    offer(cell, band.read(i - 1, j, k - 1, sm), 1, group, -1, e);
  }
  // Insertion of t[j - 1] between positions i and i + 1 (1-based),
  // both in the motif.
  if (k > 0 && j > 0 && i - 1 >= gb && i <= ge - 1 && j - 1 >= i - g &&
      is_base(t[static_cast<std::size_t>(j - 1)])) {
    group.clear();
    group.append(",-").append(std::to_string(i)).push_back(t[static_cast<std::size_t>(j - 1)]);
    offer(cell, band.read(i, j - 1, k - 1, si), 1, group,
          static_cast<unsigned char>(t[static_cast<std::size_t>(j - 1)]), e);
  }
  // Its gaps fixed, the cell's fewest edits have its fewest mismatches: past
  // the cap no way through it is within it.
  if (motif.max_mismatches >= 0 && cell.edits - k > motif.max_mismatches) cell.edits = -1;
}

}  // namespace

void best_alignments(const GappedMotif& motif, std::string_view t, std::vector<GappedBest>& out) {
  out.clear();
  const int m = static_cast<int>(motif.pattern.size());
  const int g = motif.gaps;
  const int jmax = std::min<int>(m + g, static_cast<int>(t.size()));
  if (m == 0 || jmax < m - g) return;
  const int seeds = motif.seed_limit >= 0 ? motif.seed_limit + 1 : 1;
  Band band(m, g, jmax, seeds);
  band.at(0, 0, 0, 0).edits = 0;
  std::string group;
  for (int i = 0; i <= m; ++i)
    for (int j = std::max(0, i - g); j <= std::min(jmax, i + g); ++j)
      for (int k = 0; k <= g; ++k)
        for (int s = 0; s < seeds; ++s) fill_cell(motif, t, band, i, j, k, s, group);
  for (int n = std::max(0, m - g); n <= jmax; ++n) {
    const Cell* pick = nullptr;
    int pick_gaps = 0;
    for (int k = 0; k <= g; ++k)
      for (int s = 0; s < seeds; ++s) {
        const Cell& cell = band.at(m, n, k, s);
        if (cell.edits < 0) continue;
        if (pick == nullptr ||
            std::tie(cell.edits, k, cell.label) < std::tie(pick->edits, pick_gaps, pick->label)) {
          pick = &cell;
          pick_gaps = k;
        }
      }
    if (pick == nullptr) continue;
    GappedBest best;
    best.length = static_cast<std::uint32_t>(n);
    best.edits = pick->edits;
    best.gaps = pick_gaps;
    best.label = pick->label;
    best.variant = pick->variant;
    out.push_back(std::move(best));
  }
}

}  // namespace gapped_parts
