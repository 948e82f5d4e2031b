// scan/gapped_search.cpp - pieces, banded filter, exact banded alignment.
#include "scan/gapped_search.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "motif/iupac.h"
#include "motif/motif.h"
#include "scan/codes.h"

namespace {

constexpr std::uint32_t kMaxKey = 10;        // bases in a key: 4^10 entries at most
constexpr std::size_t kMaxExpansions = 256;  // keys one piece may stand for
constexpr std::uint8_t kNever = 2;           // cost of a pair that can never be

bool is_base(char c) { return kBaseCode[static_cast<unsigned char>(c)] < 4; }

BaseSet complement_set(BaseSet s) {
  return static_cast<BaseSet>(((s & kBaseA) ? kBaseT : 0) | ((s & kBaseC) ? kBaseG : 0) |
                              ((s & kBaseG) ? kBaseC : 0) | ((s & kBaseT) ? kBaseA : 0));
}

// The set a motif byte stands for in a piece; 0 when it cannot be looked up
// by base codes (a literal byte other than A, C, G, T).
BaseSet piece_set(const GappedMotif& motif, char c) {
  if (motif.degenerate) return kIupacSet[static_cast<unsigned char>(c)];
  return kSequenceBase[static_cast<unsigned char>(c)];
}

void fill_costs(GappedMotif& motif) {
  const std::size_t m = motif.pattern.size();
  motif.cost.assign(m * 5, kNever);
  motif.cost_rc.assign(m * 5, kNever);
  for (std::size_t i = 0; i < m; ++i) {
    const unsigned char p = static_cast<unsigned char>(motif.pattern[i]);
    const bool guide = i >= motif.guide_begin && i < motif.guide_end;
    for (unsigned c = 0; c < 4; ++c) {
      const bool match = motif.degenerate ? (kIupacSet[p] >> c) & 1 : kBaseCode[p] == c;
      motif.cost[i * 5 + c] = match ? 0 : guide ? 1 : kNever;
    }
    // Another byte pairs only with itself, and only without code sets: the
    // filter takes the chance that it is the motif's byte.
    motif.cost[i * 5 + 4] = !motif.degenerate && kBaseCode[p] == 4 ? 0 : kNever;
    for (unsigned c = 0; c < 4; ++c) motif.cost_rc[i * 5 + c] = motif.cost[i * 5 + (3 - c)];
    motif.cost_rc[i * 5 + 4] = motif.cost[i * 5 + 4];
  }
}

// The keys (first `key` bases, 2-bit codes, first base highest) a piece
// stands for on a strand; false when it cannot be looked up.
bool piece_keys(const GappedMotif& motif, const GappedRef& ref, std::uint32_t key,
                std::vector<std::uint32_t>& out) {
  out.assign(1, 0);
  for (std::uint32_t x = 0; x < key; ++x) {
    const char c =
        ref.rc ? motif.pattern[ref.start + ref.length - 1 - x] : motif.pattern[ref.start + x];
    BaseSet set = piece_set(motif, c);
    if (ref.rc) set = complement_set(set);
    if (set == 0) return false;
    std::vector<std::uint32_t> next;
    for (std::uint32_t k : out)
      for (std::uint32_t b = 0; b < 4; ++b)
        if ((set >> b) & 1) next.push_back((k << 2) | b);
    if (next.size() > kMaxExpansions) return false;
    out.swap(next);
  }
  return true;
}

// Working space of one find call.
struct Scratch {
  std::vector<int> prev, cur;
  std::string t;
  std::vector<GappedBest> best;
};

// The fewest edits (saturating at limit + 1) of a banded alignment that
// starts at the piece's edge and walks away from it: `rows` motif positions
// from `pos` by `pos_step`, against text bytes from `at` by `dir`, with a
// free end. Gap rules are left out: this bounds the real count from below.
int side_edits(const std::uint8_t* cost, std::int64_t pos, int pos_step, int rows,
               std::string_view text, std::int64_t at, int dir, int gaps, int limit, Scratch& s) {
  const int over = limit + 1;
  const int band = 2 * gaps + 1;
  const std::int64_t avail = dir > 0 ? static_cast<std::int64_t>(text.size()) - at : at + 1;
  int* prev = s.prev.data();
  int* cur = s.cur.data();
  for (int b = 0; b < band; ++b) {
    const int d = b - gaps;
    prev[b] = d < 0 || d > avail ? over : std::min(d, over);
  }
  int best = over;
  for (int b = 0; b < band; ++b) best = std::min(best, prev[b]);
  for (int x = 1; x <= rows; ++x) {
    const std::uint8_t* row = cost + (pos + static_cast<std::int64_t>(pos_step) * (x - 1)) * 5;
    best = over;
    for (int b = 0; b < band; ++b) {
      const std::int64_t y = x + b - gaps;  // text bytes consumed
      int v = over;
      if (y >= 0 && y <= avail) {
        if (y >= 1 && prev[b] < over) {
          const unsigned char byte = static_cast<unsigned char>(text[at + dir * (y - 1)]);
          const std::uint8_t c = row[kBaseCode[byte]];
          if (c < kNever) v = prev[b] + c;
        }
        if (b + 1 < band) v = std::min(v, prev[b + 1] + 1);
        if (b > 0) v = std::min(v, cur[b - 1] + 1);
      }
      cur[b] = std::min(v, over);
      best = std::min(best, cur[b]);
    }
    if (best > limit) return over;
    std::swap(prev, cur);
  }
  return best;
}

void emit(const GappedSearch& search, std::uint32_t motif_index, bool rc, std::string_view text,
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

// A piece of the motif (possibly empty, at P's start) lies at text[q, q +
// length) on the ref's strand: filter, then align every window it allows.
void candidate(const GappedSearch& search, const GappedRef& ref, std::string_view text,
               std::int64_t base, std::int64_t q, std::uint32_t checked, Scratch& s,
               std::vector<LabelledHit>& hits) {
  const GappedMotif& motif = search.motifs[ref.motif];
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  const std::int64_t m = static_cast<std::int64_t>(motif.pattern.size());
  const std::int64_t len = ref.length;
  const std::int64_t start = ref.start;
  if (q + len > size) return;
  const std::uint8_t* cost = ref.rc ? motif.cost_rc.data() : motif.cost.data();
  for (std::int64_t x = checked; x < len; ++x) {
    const std::int64_t p = ref.rc ? start + len - 1 - x : start + x;
    if (cost[p * 5 + kBaseCode[static_cast<unsigned char>(text[q + x])]] != 0) return;
  }
  const int e = motif.edits;
  const int g = motif.gaps;
  const int after = static_cast<int>(m - start - len);
  const int before = static_cast<int>(start);
  // Motif positions after the piece read away from it: up the text on the
  // forward strand, down it on the reverse one.
  const int right = ref.rc ? side_edits(cost, start + len, 1, after, text, q - 1, -1, g, e, s)
                           : side_edits(cost, start + len, 1, after, text, q + len, 1, g, e, s);
  if (right > e) return;
  const int left = ref.rc
                       ? side_edits(cost, start - 1, -1, before, text, q + len, 1, g, e - right, s)
                       : side_edits(cost, start - 1, -1, before, text, q - 1, -1, g, e - right, s);
  if (left > e - right) return;
  const int shift = start == 0 ? 0 : g;  // P's first position always pairs
  for (int d = -shift; d <= shift; ++d) {
    if (!ref.rc) {
      const std::int64_t o = q - start - d;
      if (o < 0 || o >= size) continue;
      const std::int64_t n = std::min<std::int64_t>(m + g, size - o);
      best_alignments(motif, text.substr(static_cast<std::size_t>(o), static_cast<std::size_t>(n)),
                      s.best);
      emit(search, ref.motif, false, text, base, o, 0, s, hits);
    } else {
      const std::int64_t end = q + start + len + d;
      if (end < 1 || end > size) continue;
      const std::int64_t n = std::min<std::int64_t>(m + g, end);
      s.t.resize(static_cast<std::size_t>(n));
      for (std::int64_t j = 0; j < n; ++j)
        s.t[static_cast<std::size_t>(j)] = complement(text[end - 1 - j]);
      best_alignments(motif, s.t, s.best);
      emit(search, ref.motif, true, text, base, 0, end, s, hits);
    }
  }
}

void append_group(std::string& label, char a, std::uint32_t pos, char b) {
  label.push_back(',');
  label.push_back(a);
  label.append(std::to_string(pos));
  label.push_back(b);
}

}  // namespace

GappedSearch build_gapped_search(const std::vector<std::string>& names,
                                 const std::vector<std::string>& sequences,
                                 const GappedSettings& settings) {
  GappedSearch search;
  search.rc = settings.rc;
  const bool degenerate = settings.degenerate || !settings.pam.empty();
  std::vector<std::vector<std::pair<std::uint32_t, GappedRef>>> by_length(kMaxKey + 1);
  std::vector<std::uint32_t> keys;
  for (std::size_t i = 0; i < sequences.size() && i < names.size(); ++i) {
    GappedMotif motif;
    motif.name = names[i];
    const std::string& seq = sequences[i];
    motif.pattern = settings.pam5 ? settings.pam + seq : seq + settings.pam;
    motif.guide_begin = static_cast<std::uint32_t>(settings.pam5 ? settings.pam.size() : 0);
    motif.guide_end = motif.guide_begin + static_cast<std::uint32_t>(seq.size());
    const int length = static_cast<int>(seq.size());
    motif.edits = std::min(settings.budget < 0 ? 1 : settings.budget, length);
    motif.gaps = std::max(0, std::min(settings.gaps, motif.edits));
    motif.degenerate = degenerate;
    fill_costs(motif);
    const std::uint32_t index = static_cast<std::uint32_t>(search.motifs.size());
    const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
    if (m > 0) search.window = std::max<std::size_t>(search.window, m + motif.gaps);
    const std::uint32_t count = static_cast<std::uint32_t>(motif.edits) + 1;
    bool seeded = m >= count && m > 0;
    std::vector<std::pair<std::uint32_t, GappedRef>> mine;
    for (std::uint32_t k = 0; seeded && k < count; ++k) {
      const std::uint32_t step = m / count, longer = m % count;
      GappedRef ref;
      ref.motif = index;
      ref.start = k * step + std::min(k, longer);
      ref.length = step + (k < longer ? 1 : 0);
      const std::uint32_t key = std::min(ref.length, kMaxKey);
      for (int strand = 0; strand < (settings.rc ? 2 : 1) && seeded; ++strand) {
        ref.rc = strand == 1;
        if (!piece_keys(motif, ref, key, keys)) {
          seeded = false;
          break;
        }
        for (std::uint32_t c : keys) mine.emplace_back(c, ref);
      }
    }
    if (m > 0 && !seeded) search.every.push_back(index);
    if (m > 0 && seeded)
      for (const auto& entry : mine)
        by_length[std::min(entry.second.length, kMaxKey)].push_back(entry);
    search.motifs.push_back(std::move(motif));
  }
  for (std::uint32_t key = 1; key <= kMaxKey; ++key) {
    auto& entries = by_length[key];
    if (entries.empty()) continue;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    GappedKeys group;
    group.length = key;
    group.begin.assign((std::size_t{1} << (2 * key)) + 1, 0);
    for (const auto& entry : entries) ++group.begin[entry.first + 1];
    for (std::size_t c = 1; c < group.begin.size(); ++c) group.begin[c] += group.begin[c - 1];
    for (const auto& entry : entries) group.refs.push_back(entry.second);
    search.keys.push_back(std::move(group));
  }
  return search;
}

void best_alignments(const GappedMotif& motif, std::string_view t, std::vector<GappedBest>& out) {
  out.clear();
  const int m = static_cast<int>(motif.pattern.size());
  const int g = motif.gaps;
  const int e = motif.edits;
  const int jmax = std::min<int>(m + g, static_cast<int>(t.size()));
  if (m == 0 || jmax < m - g) return;
  struct Cell {
    int edits = -1;  // -1: no alignment
    std::string label, variant;
  };
  const int width = jmax + 1;
  std::vector<Cell> cells(static_cast<std::size_t>((m + 1) * width * (g + 1)));
  auto at = [&](int i, int j, int k) -> Cell& {
    return cells[static_cast<std::size_t>((i * width + j) * (g + 1) + k)];
  };
  auto offer = [&](Cell& to, const Cell& from, int cost, const std::string& group, char byte) {
    if (from.edits < 0 || from.edits + cost > e) return;
    const int edits = from.edits + cost;
    if (to.edits >= 0 && to.edits < edits) return;
    std::string label = from.label + group;
    if (to.edits == edits && to.label <= label) return;
    to.edits = edits;
    to.label = std::move(label);
    to.variant = from.variant;
    if (byte != 0) to.variant.push_back(byte);
  };
  const int gb = static_cast<int>(motif.guide_begin);
  const int ge = static_cast<int>(motif.guide_end);
  at(0, 0, 0).edits = 0;
  std::string group;
  for (int i = 0; i <= m; ++i) {
    for (int j = std::max(0, i - g); j <= std::min(jmax, i + g); ++j) {
      for (int k = 0; k <= g; ++k) {
        Cell& cell = at(i, j, k);
        if (i > 0 && j > 0 && j - 1 >= i - 1 - g && j - 1 <= i - 1 + g) {
          const char p = motif.pattern[static_cast<std::size_t>(i - 1)];
          const char b = t[static_cast<std::size_t>(j - 1)];
          const bool match = motif.degenerate ? (kIupacSet[static_cast<unsigned char>(p)] &
                                                 kSequenceBase[static_cast<unsigned char>(b)]) != 0
                                              : p == b;
          const bool guide = i - 1 >= gb && i - 1 < ge;
          if (match) {
            group.clear();
            offer(cell, at(i - 1, j - 1, k), 0, group, p);
          } else if (guide && is_base(b)) {
            group.clear();
            append_group(group, p, static_cast<std::uint32_t>(i), b);
            offer(cell, at(i - 1, j - 1, k), 1, group, b);
          }
        }
        // Deletion of position i (1-based), strictly inside the motif.
        if (k > 0 && i > 0 && i - 1 > gb && i - 1 < ge - 1 && j >= i - 1 - g && j <= i - 1 + g) {
          group.clear();
          append_group(group, motif.pattern[static_cast<std::size_t>(i - 1)],
                       static_cast<std::uint32_t>(i), '-');
          offer(cell, at(i - 1, j, k - 1), 1, group, 0);
        }
        // Insertion of t[j - 1] between positions i and i + 1 (1-based),
        // both in the motif.
        if (k > 0 && j > 0 && i - 1 >= gb && i <= ge - 1 && j - 1 >= i - g &&
            is_base(t[static_cast<std::size_t>(j - 1)])) {
          group.clear();
          group.append(",-")
              .append(std::to_string(i))
              .push_back(t[static_cast<std::size_t>(j - 1)]);
          offer(cell, at(i, j - 1, k - 1), 1, group, t[static_cast<std::size_t>(j - 1)]);
        }
      }
    }
  }
  for (int n = std::max(0, m - g); n <= jmax; ++n) {
    const Cell* pick = nullptr;
    int pick_gaps = 0;
    for (int k = 0; k <= g; ++k) {
      const Cell& cell = at(m, n, k);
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

void find_gapped(const GappedSearch& search, std::string_view text, std::int64_t base,
                 std::vector<LabelledHit>& hits) {
  const std::size_t first = hits.size();
  Scratch s;
  int widest = 0;
  for (const GappedMotif& motif : search.motifs) widest = std::max(widest, motif.gaps);
  s.prev.assign(static_cast<std::size_t>(2 * widest + 1), 0);
  s.cur.assign(s.prev.size(), 0);
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  for (const GappedKeys& group : search.keys) {
    const std::uint32_t key = group.length;
    const std::uint32_t mask = key >= 16 ? ~0u : (1u << (2 * key)) - 1;
    std::uint32_t code = 0, valid = 0;
    for (std::int64_t p = 0; p < size; ++p) {
      const std::uint8_t c = kBaseCode[static_cast<unsigned char>(text[p])];
      if (c > 3) {
        valid = 0;
        code = 0;
        continue;
      }
      code = ((code << 2) | c) & mask;
      if (++valid < key) continue;
      const std::uint32_t lo = group.begin[code], hi = group.begin[code + 1];
      for (std::uint32_t r = lo; r < hi; ++r)
        candidate(search, group.refs[r], text, base, p - key + 1, key, s, hits);
    }
  }
  for (std::uint32_t index : search.every) {
    GappedRef ref;
    ref.motif = index;
    for (std::int64_t q = 0; q < size; ++q) candidate(search, ref, text, base, q, 0, s, hits);
    if (!search.rc) continue;
    ref.rc = true;
    for (std::int64_t q = 1; q <= size; ++q) candidate(search, ref, text, base, q, 0, s, hits);
  }
  auto key = [](const LabelledHit& h) {
    return std::make_tuple(h.offset, h.length, h.motif, h.rc);
  };
  std::sort(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(),
            [&](const LabelledHit& a, const LabelledHit& b) { return key(a) < key(b); });
  hits.erase(
      std::unique(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(),
                  [&](const LabelledHit& a, const LabelledHit& b) { return key(a) == key(b); }),
      hits.end());
}
