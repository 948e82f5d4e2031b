// scan/gapped_search.cpp - pieces, banded filter, exact banded alignment.
#include "scan/gapped_search.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include "motif/iupac.h"
#include "motif/motif.h"
#include "scan/codes.h"

namespace {

constexpr std::uint32_t kMaxKey = 10;        // bases in a key: 4^10 entries at most
constexpr std::size_t kMaxExpansions = 256;  // keys one piece may stand for
constexpr std::uint32_t kMaxPlaceKey = 8;    // the same for the keys of a place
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
  motif.accept.assign(m * 4, 0);
  motif.accept_rc.assign(m * 4, 0);
  motif.may_mismatch.assign(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    const char p = motif.pattern[i];
    std::string bytes;
    if (motif.degenerate) {
      for (unsigned c = 0; c < 4; ++c)
        if ((kIupacSet[static_cast<unsigned char>(p)] >> c) & 1) bytes.push_back("ACGT"[c]);
    } else {
      bytes.push_back(p);
    }
    if (bytes.empty()) bytes.push_back('\0');  // a bound from below either way
    for (std::size_t k = 0; k < 4; ++k) {
      const char b = bytes[k % bytes.size()];
      motif.accept[i * 4 + k] = static_cast<std::uint8_t>(b);
      motif.accept_rc[i * 4 + k] = static_cast<std::uint8_t>(complement(b));
    }
    motif.may_mismatch[i] = i >= motif.guide_begin && i < motif.guide_end;
  }
  motif.ways = motif.degenerate ? 4 : 1;
  motif.lanes.assign(m * motif.ways, 0);
  motif.lanes_rc.assign(m * motif.ways, 0);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t k = 0; k < motif.ways; ++k) {
      motif.lanes[j * motif.ways + k] = motif.accept[j * 4 + k] * 0x0101010101010101ull;
      motif.lanes_rc[j * motif.ways + k] =
          motif.accept_rc[(m - 1 - j) * 4 + k] * 0x0101010101010101ull;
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

// What the bound at the PAM's exact place reads of a piece of a motif with
// a PAM of `pam_size` bases, under the search's largest G' `w` (at most 3).
GappedGate gate_of(const GappedMotif& motif, const GappedRef& ref, std::size_t pam_size, int w) {
  GappedGate gate;
  gate.seed = ref.seed;
  gate.edits = ref.edits;
  gate.gaps = ref.gaps;
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  gate.bounded = ref.pam >= 0 && m + 2 * static_cast<std::uint32_t>(w) <= 32;
  if (!gate.bounded) return gate;
  const std::uint32_t pam_begin = static_cast<std::uint32_t>(ref.pam);
  const std::uint32_t pam_end = pam_begin + static_cast<std::uint32_t>(pam_size);
  const std::uint32_t piece_end = ref.seed + ref.length;
  // Which way the motif lies from the PAM (a piece may hold both).
  gate.pam_after = pam_begin > 0;
  const bool beside = pam_begin <= piece_end && pam_end >= ref.seed;
  const int shift = beside ? 0 : ref.gaps;
  gate.pam_places = static_cast<std::uint8_t>(((1u << (2 * shift + 1)) - 1) << (w - shift));
  for (std::uint32_t a = 0; a < m; ++a) {
    const char c = ref.rc ? complement(motif.pattern[m - 1 - a]) : motif.pattern[a];
    const std::uint64_t code = kBaseCode[static_cast<unsigned char>(c)];
    gate.bases |= (code & 3) << (2 * a);
    const bool counted = (c == 'A' || c == 'C' || c == 'G' || c == 'T') &&
                         (a < ref.seed || a >= piece_end) && (a < pam_begin || a >= pam_end);
    if (!counted) continue;
    const bool between =
        gate.pam_after ? a >= piece_end && a < pam_begin : a >= pam_end && a < ref.seed;
    (between ? gate.inner : gate.outer) |= std::uint64_t{1} << (2 * a);
  }
  return gate;
}

// The same without a PAM, for a motif with G' = 1: `outer` holds the counted
// positions before the piece, `inner` those after it (see free_fit).
GappedGate free_gate_of(const GappedMotif& motif, const GappedRef& ref) {
  GappedGate gate;
  gate.seed = ref.seed;
  gate.edits = ref.edits;
  gate.gaps = ref.gaps;
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  gate.bounded = ref.pam < 0 && ref.gaps == 1 && m + 2 <= 32;
  if (!gate.bounded) return gate;
  const std::uint32_t piece_end = ref.seed + ref.length;
  for (std::uint32_t a = 0; a < m; ++a) {
    const char c = ref.rc ? complement(motif.pattern[m - 1 - a]) : motif.pattern[a];
    gate.bases |= static_cast<std::uint64_t>(kBaseCode[static_cast<unsigned char>(c)] & 3)
                  << (2 * a);
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') continue;
    if (a < ref.seed) gate.outer |= std::uint64_t{1} << (2 * a);
    if (a >= piece_end) gate.inner |= std::uint64_t{1} << (2 * a);
  }
  return gate;
}

// A key's code with its bases in the other order: the first base lowest.
std::uint32_t first_base_lowest(std::uint32_t code, std::uint32_t length) {
  std::uint32_t out = 0;
  for (std::uint32_t x = 0; x < length; ++x)
    out |= ((code >> (2 * (length - 1 - x))) & 3) << (2 * x);
  return out;
}

bool same_piece(const GappedRef& a, const GappedRef& b) {
  return a.motif == b.motif && a.start == b.start && a.rc == b.rc;
}

// Working space of one find call.
struct Scratch {
  std::vector<int> prev, cur;
  std::string t;
  std::vector<GappedBest> best;
  std::vector<std::uint8_t> codes;
  std::vector<std::uint8_t> near;
  std::vector<std::uint64_t> packed;
  std::vector<std::uint64_t> bits;
};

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

// Byte lanes of a 64-bit word, one per diagonal of the band.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
constexpr int kMaxLaneGaps = 3;  // 2G + 1 lanes of 8
constexpr int kMaxLaneLimit = 60;
constexpr std::uint8_t kByLanes = 0xff;  // a triple with a code set, matched byte by byte

std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// High bit of each lane set where the lane is not zero.
std::uint64_t nonzero(std::uint64_t v) { return (((v & kLow7) + kLow7) | v) & kHigh; }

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

// High bit of each lane where the text byte pairs with text-order position p.
std::uint64_t pairs_at(const std::uint64_t* lanes, std::uint32_t ways, std::int64_t p,
                       std::uint64_t t) {
  const std::uint64_t* a = lanes + p * ways;
  std::uint64_t differs = nonzero(t ^ a[0]);
  for (std::uint32_t k = 1; k < ways; ++k) differs &= nonzero(t ^ a[k]);
  return ~differs & kHigh;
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
  if (first > e) return;
  const int second = after >= before ? left(e - first) : right(e - first);
  if (second > e - first) return;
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

// The first test of a candidate, a bound that needs no alignment. P (in text
// order) laid at text[at, at + m), the rest of it beside the piece cut into
// triples: a triple that occurs nowhere within G' of its place holds an edit
// of its own in every alignment. False when more than e do; true as well
// when the bytes read would leave the text.
inline bool triples_fit(const GappedSearch& search, const GappedRef& ref, std::string_view text,
                        const std::uint8_t* codes, std::int64_t at) {
  if (ref.triples == 0 || at - ref.gaps < 0 ||
      at + ref.span > static_cast<std::int64_t>(text.size()))
    return true;
  const std::uint64_t* lanes = search.lanes.data() + ref.lanes;
  const std::uint64_t window = kHigh & ((std::uint64_t{1} << (8 * (2 * ref.gaps + 1))) - 1);
  int missing = 0;
  for (std::uint32_t k = 0; k < ref.triples; ++k) {
    const std::int64_t a = ref.triple[k];
    const char* w = text.data() + at + a - ref.gaps;
    std::uint64_t found;
    if (ref.code[k] != kByLanes) {
      std::uint64_t t;
      std::memcpy(&t, codes + at + a - ref.gaps, sizeof t);
      found = ~nonzero(t ^ (ref.code[k] * kOnes)) & window;
    } else {
      found = pairs_at(lanes, ref.ways, a, load8(w)) &
              pairs_at(lanes, ref.ways, a + 1, load8(w + 1)) &
              pairs_at(lanes, ref.ways, a + 2, load8(w + 2)) & window;
    }
    if (found == 0 && ++missing > ref.edits) return false;
  }
  return true;
}

// The positions set in `left`, one bit per 2-bit lane, summed in bytes.
inline int lanes_set(std::uint64_t left) {
  left = (left + (left >> 2)) & 0x3333333333333333ull;
  left = (left + (left >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((left * kOnes) >> 56);
}

// The bound at the PAM's exact place, for a bounded ref whose PAM lies at
// one of `places` (bit w + d: d bases from its place); `shifted[s + G]` is
// the text's codes from P's start plus s (see codes_at). Take the piece at
// its place, exact, and the PAM d bases off its own: walking from the
// piece, each gap moves the text by one base, so a position between the
// piece and the PAM lies s bases off its place only with |s| + |d - s| <= G'
// gaps, one beyond the piece with |d| + |s| <= G'. A counted position whose
// base is at none of the shifts it may take holds a mismatch or is left
// out, and with d towards insertions (the PAM pushed away from the piece)
// at least |d| bases were inserted. With one gap left beyond the piece, the
// shift there changes once at most, from 0 to -1 or +1: the positions
// beyond take shift 0 or that one, and an insertion costs one more. No site
// when the count comes to more than e. True when some place is left.
template <int G, int D, typename Gate>
inline bool fits_at(const Gate& ref, const std::uint64_t* mismatch) {
  constexpr int ad = D < 0 ? -D : D;
  // The shifts a position may take are a range: between the piece and the
  // PAM those from 0 to d and (G - |d|) / 2 past them, beyond the piece
  // those within G - |d| of 0.
  constexpr int spare = (G - ad) / 2;
  std::uint64_t in = ~std::uint64_t{0};
  for (int sh = std::min(0, D) - spare; sh <= std::max(0, D) + spare; ++sh) in &= mismatch[sh + G];
  const int limit = ref.edits - ((D > 0) == ref.pam_after ? ad : 0);
  const std::uint64_t inside = ref.inner & in;
  if constexpr (G - ad == 1) {
    // Beyond the piece the walk goes away from the PAM, so an insertion
    // moves the shift the other way than between the piece and the PAM.
    const std::uint64_t plain = mismatch[G], up = mismatch[G + 1], down = mismatch[G - 1];
    const std::uint64_t inserted = ref.pam_after ? down : up;
    const std::uint64_t deleted = ref.pam_after ? up : down;
    // The bound of any shift first: most go no further.
    if (lanes_set(inside | (ref.outer & plain & up & down)) > limit) return false;
    return lanes_set(inside | (ref.outer & plain)) <= limit ||
           lanes_set(inside | (ref.outer & plain & inserted)) + 1 <= limit ||
           lanes_set(inside | (ref.outer & plain & deleted)) <= limit;
  } else {
    std::uint64_t out = ~std::uint64_t{0};
    for (int sh = ad - G; sh <= G - ad; ++sh) out &= mismatch[sh + G];
    return lanes_set(inside | (ref.outer & out)) <= limit;
  }
}

// Bit G + d of `places`: the PAM lies d bases from its place.
template <int G, int D, typename Gate>
inline bool fits_any(const Gate& ref, const std::uint64_t* mismatch, unsigned places) {
  if (((places >> (G + D)) & 1) != 0 && fits_at<G, D>(ref, mismatch)) return true;
  if constexpr (D < G)
    return fits_any<G, D + 1>(ref, mismatch, places);
  else
    return false;
}

template <int G, typename Gate>
inline bool pam_places_fit(const Gate& ref, const std::uint64_t* shifted, int w,
                           std::uint8_t places) {
  std::uint64_t mismatch[2 * G + 1];
  for (int sh = -G; sh <= G; ++sh) {
    const std::uint64_t differs = shifted[sh + G] ^ ref.bases;
    mismatch[sh + G] = (differs | (differs >> 1)) & kLowBits;
  }
  return fits_any<G, -G>(ref, mismatch, static_cast<unsigned>(places & ref.pam_places) >> (w - G));
}

// The bound of a piece without a PAM and with G' = 1, from the text's codes
// at P's start less one (see codes_at): the piece at its place, exact, the
// positions on each side at shift 0 (in lanes of 2 bits, as for the PAM),
// or on one side at shift 0 up to some point and at -1 or +1 past it, an
// insertion costing one more. No site when every way counts more than e.
inline bool free_fit(const GappedGate& gate, std::uint64_t word) {
  std::uint64_t mismatch[3];
  for (int sh = 0; sh < 3; ++sh) {
    const std::uint64_t differs = (word >> (2 * sh)) ^ gate.bases;
    mismatch[sh] = (differs | (differs >> 1)) & kLowBits;
  }
  const std::uint64_t down = mismatch[0], plain = mismatch[1], up = mismatch[2];
  const int e = gate.edits;
  const std::uint64_t before = gate.outer & plain, after = gate.inner & plain;
  if (lanes_set((before | after) & up & down) > e) return false;
  // Walking away from the piece, an insertion moves the text one way, a
  // deletion the other: down and up before the piece, up and down after.
  return lanes_set(before | after) <= e || lanes_set((before & down) | after) + 1 <= e ||
         lanes_set((before & up) | after) <= e || lanes_set(before | (after & up)) + 1 <= e ||
         lanes_set(before | (after & down)) <= e;
}

template <typename Gate>
inline bool pam_places_fit(const Gate& ref, const std::uint64_t* shifted, int w,
                           std::uint8_t places) {
  switch (ref.gaps) {
    case 0:
      return pam_places_fit<0>(ref, shifted + w, w, places);
    case 1:
      return pam_places_fit<1>(ref, shifted + w - 1, w, places);
    case 2:
      return pam_places_fit<2>(ref, shifted + w - 2, w, places);
    default:
      return pam_places_fit<3>(ref, shifted + w - 3, w, places);
  }
}

// Bits at, at + 1, ... of a bit array, from bit 0 up.
inline std::uint64_t bits_at(const std::uint64_t* words, std::size_t at) {
  const std::size_t i = at >> 6;
  const unsigned r = static_cast<unsigned>(at & 63);
  return (words[i] >> r) | ((words[i + 1] << 1) << (63 - r));
}

// The 2-bit codes of text[from, from + 32) from the packed text, the first
// base lowest.
inline std::uint64_t codes_at(const std::uint64_t* packed, std::size_t from) {
  const std::size_t i = from >> 5;
  const unsigned r = static_cast<unsigned>(from & 31);
  return (packed[i] >> (2 * r)) | ((packed[i + 1] << 1) << (63 - 2 * r));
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
  std::vector<GappedRef> pieces;  // every piece once, for the places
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
    // With a PAM the pieces cut the motif alone, and the PAM joins the piece
    // beside it: its bases say little (N, GG), and a piece broken by no edit
    // is followed (or preceded) by the PAM at once, since no gap lies beside
    // it. Where the motif is too short for that, the pieces cut P.
    const std::uint32_t guide = motif.guide_end - motif.guide_begin;
    const bool by_guide = !settings.pam.empty() && guide >= count;
    const std::uint32_t cut = by_guide ? guide : m;
    const std::uint32_t first_cut = by_guide ? motif.guide_begin : 0;
    std::vector<std::pair<std::uint32_t, GappedRef>> mine;
    for (std::uint32_t k = 0; seeded && k < count; ++k) {
      const std::uint32_t step = cut / count, longer = cut % count;
      GappedRef ref;
      ref.motif = index;
      ref.start = first_cut + k * step + std::min(k, longer);
      ref.length = step + (k < longer ? 1 : 0);
      if (by_guide && settings.pam5 && k == 0) {
        ref.length += ref.start;
        ref.start = 0;
      }
      if (by_guide && !settings.pam5 && k + 1 == count) ref.length = m - ref.start;
      const std::uint32_t key = std::min(ref.length, kMaxKey);
      ref.span = m + static_cast<std::uint32_t>(motif.gaps) + 8;
      ref.ways = static_cast<std::uint8_t>(motif.ways);
      ref.gaps = static_cast<std::uint8_t>(std::min(motif.gaps, 255));
      ref.edits = static_cast<std::uint8_t>(std::min(motif.edits, 255));
      for (int strand = 0; strand < (settings.rc ? 2 : 1) && seeded; ++strand) {
        ref.rc = strand == 1;
        ref.seed = ref.rc ? m - ref.start - ref.length : ref.start;
        ref.lanes =
            static_cast<std::uint32_t>(search.lanes.size() + (ref.rc ? motif.lanes.size() : 0));
        ref.triples = 0;
        if (!settings.pam.empty()) {
          const std::uint32_t at = settings.pam5 ? 0 : motif.guide_end;  // in P
          ref.pam = static_cast<std::int32_t>(
              ref.rc ? m - at - static_cast<std::uint32_t>(settings.pam.size()) : at);
        }
        if (motif.gaps <= kMaxLaneGaps && motif.edits < 255 && m < 256) {
          // Without code sets a triple is looked for by its code: one with a
          // byte other than A, C, G, T is left out (the bound holds with fewer).
          auto add = [&](std::uint32_t a) {
            std::uint32_t code = 0;
            bool bases = true;
            for (std::uint32_t x = a; x < a + 3; ++x) {
              const char c = ref.rc ? complement(motif.pattern[m - 1 - x]) : motif.pattern[x];
              const std::uint8_t b = kBaseCode[static_cast<unsigned char>(c)];
              if (b > 3 && !motif.degenerate) return;
              bases = bases && b <= 3;
              code = (code << 2) | (b & 3);
            }
            ref.code[ref.triples] = bases ? static_cast<std::uint8_t>(code) : kByLanes;
            ref.triple[ref.triples++] = static_cast<std::uint8_t>(a);
          };
          for (std::uint32_t a = ref.seed; a >= 3 && ref.triples < ref.triple.size(); a -= 3)
            add(a - 3);
          for (std::uint32_t a = ref.seed + ref.length;
               a + 3 <= m && ref.triples < ref.triple.size(); a += 3)
            add(a);
        }
        if (!piece_keys(motif, ref, key, keys)) {
          seeded = false;
          break;
        }
        for (std::uint32_t c : keys) mine.emplace_back(c, ref);
      }
    }
    search.lanes.insert(search.lanes.end(), motif.lanes.begin(), motif.lanes.end());
    search.lanes.insert(search.lanes.end(), motif.lanes_rc.begin(), motif.lanes_rc.end());
    if (m > 0 && !seeded) search.every.push_back(index);
    if (m > 0 && seeded)
      for (const auto& entry : mine)
        by_length[std::min(entry.second.length, kMaxKey)].push_back(entry);
    if (m > 0 && seeded)
      for (std::size_t k = 0; k < mine.size(); ++k)
        if (k == 0 || !same_piece(mine[k].second, mine[k - 1].second))
          pieces.push_back(mine[k].second);
    search.motifs.push_back(std::move(motif));
  }
  search.pam = settings.pam;
  search.pam_rc.assign(settings.pam.rbegin(), settings.pam.rend());
  for (char& c : search.pam_rc) c = complement(c);
  for (const GappedMotif& motif : search.motifs)
    search.pam_gaps = std::max(search.pam_gaps, motif.gaps);
  const int w = search.pam_gaps;
  if (!search.pam.empty() && w <= kMaxLaneGaps) {
    std::map<std::tuple<bool, std::int32_t, std::uint32_t>,
             std::vector<std::pair<std::uint32_t, GappedRef>>>
        by_place;
    for (const GappedRef& ref : pieces) {
      const std::uint32_t key = std::min(ref.length, kMaxPlaceKey);
      piece_keys(search.motifs[ref.motif], ref, key, keys);  // a prefix of keys that were found
      auto& entries =
          by_place[std::make_tuple(ref.rc, ref.pam - static_cast<std::int32_t>(ref.seed), key)];
      for (std::uint32_t c : keys) entries.emplace_back(first_base_lowest(c, key), ref);
    }
    for (auto& [where, entries] : by_place) {
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(a.first, a.second.seed) < std::make_tuple(b.first, b.second.seed);
      });
      GappedPlace place;
      std::tie(place.rc, place.pam, place.length) = where;
      place.begin.assign((std::size_t{1} << (2 * place.length)) + 1, 0);
      for (const auto& entry : entries) {
        ++place.begin[entry.first + 1];
        const GappedRef& ref = entry.second;
        place.refs.push_back(ref);
        const GappedGate gate =
            gate_of(search.motifs[ref.motif], ref, search.pam.size(), search.pam_gaps);
        place.gates.push_back(gate);
      }
      for (std::size_t c = 1; c < place.begin.size(); ++c) place.begin[c] += place.begin[c - 1];
      search.places.push_back(std::move(place));
    }
    return search;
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
    // Within a key, refs that put the PAM at one place relative to the key
    // stand together, so that one look at the PAM passes over them all.
    auto place = [](const GappedRef& r) {
      return std::make_tuple(r.rc, r.pam - static_cast<std::int64_t>(r.seed), r.motif, r.start);
    };
    for (std::size_t c = 0; c + 1 < group.begin.size(); ++c) {
      const auto lo = group.refs.begin() + group.begin[c],
                 hi = group.refs.begin() + group.begin[c + 1];
      std::sort(lo, hi,
                [&](const GappedRef& a, const GappedRef& b) { return place(a) < place(b); });
      for (std::uint32_t r = group.begin[c + 1]; r-- > group.begin[c];) {
        const bool joined =
            r + 1 < group.begin[c + 1] &&
            std::get<0>(place(group.refs[r])) == std::get<0>(place(group.refs[r + 1])) &&
            std::get<1>(place(group.refs[r])) == std::get<1>(place(group.refs[r + 1]));
        group.refs[r].next = joined ? group.refs[r + 1].next : r + 1;
      }
    }
    if (search.pam.empty())
      for (const GappedRef& ref : group.refs) {
        group.gates.push_back(free_gate_of(search.motifs[ref.motif], ref));
        search.free_bound = search.free_bound || group.gates.back().bounded;
      }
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
  // Only the band |j - i| <= g is kept; a cell outside it reads as none.
  const int width = 2 * g + 1;
  std::vector<Cell> cells(static_cast<std::size_t>((m + 1) * width * (g + 1)));
  const Cell none;
  auto in_band = [&](int i, int j) { return j >= 0 && j <= jmax && j - i >= -g && j - i <= g; };
  auto at = [&](int i, int j, int k) -> Cell& {
    return cells[static_cast<std::size_t>((i * width + (j - i + g)) * (g + 1) + k)];
  };
  auto read = [&](int i, int j, int k) -> const Cell& {
    return i >= 0 && in_band(i, j) ? at(i, j, k) : none;
  };
  auto offer = [&](Cell& to, const Cell& from, int cost, const std::string& group,
                   int byte) {  // byte: -1 for none
    if (from.edits < 0 || from.edits + cost > e) return;
    const int edits = from.edits + cost;
    if (to.edits >= 0 && to.edits < edits) return;
    std::string label = from.label + group;
    if (to.edits == edits && to.label <= label) return;
    to.edits = edits;
    to.label = std::move(label);
    to.variant = from.variant;
    if (byte >= 0) to.variant.push_back(static_cast<char>(byte));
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
            offer(cell, read(i - 1, j - 1, k), 0, group, static_cast<unsigned char>(p));
          } else if (guide && is_base(b)) {
            group.clear();
            append_group(group, p, static_cast<std::uint32_t>(i), b);
            offer(cell, read(i - 1, j - 1, k), 1, group, static_cast<unsigned char>(b));
          }
        }
        // Deletion of position i (1-based), strictly inside the motif.
        if (k > 0 && i > 0 && i - 1 > gb && i - 1 < ge - 1 && j >= i - 1 - g && j <= i - 1 + g) {
          group.clear();
          append_group(group, motif.pattern[static_cast<std::size_t>(i - 1)],
                       static_cast<std::uint32_t>(i), '-');
          offer(cell, read(i - 1, j, k - 1), 1, group, -1);
        }
        // Insertion of t[j - 1] between positions i and i + 1 (1-based),
        // both in the motif.
        if (k > 0 && j > 0 && i - 1 >= gb && i <= ge - 1 && j - 1 >= i - g &&
            is_base(t[static_cast<std::size_t>(j - 1)])) {
          group.clear();
          group.append(",-")
              .append(std::to_string(i))
              .push_back(t[static_cast<std::size_t>(j - 1)]);
          offer(cell, read(i, j - 1, k - 1), 1, group,
                static_cast<unsigned char>(t[static_cast<std::size_t>(j - 1)]));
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
  // The code of the triple at each offset, 0xff where it holds another byte.
  std::vector<std::uint8_t>& codes = s.codes;
  codes.assign(text.size() + 16, 0xff);
  for (std::int64_t p = 0, code = 0, valid = 0; p < size; ++p) {
    const std::uint8_t c = kBaseCode[static_cast<unsigned char>(text[p])];
    valid = c > 3 ? 0 : valid + 1;
    code = ((code << 2) | (c & 3)) & 63;
    if (valid >= 3) codes[static_cast<std::size_t>(p - 2)] = static_cast<std::uint8_t>(code);
  }
  const std::int64_t w = search.pam_gaps;
  if (!search.places.empty()) {
    // Bit planes of the text: plane b (2-bit code) has bit p set where
    // text[p] is that base, plane 4 where it is no base; and the text's
    // 2-bit codes, 32 to a word (another byte as any base). Words to spare
    // past the end.
    const std::size_t words = (text.size() + search.pam.size()) / 64 + 3;
    std::vector<std::uint64_t>& planes = s.bits;
    planes.assign(7 * words, 0);
    std::vector<std::uint64_t>& packed = s.packed;
    packed.assign(text.size() / 32 + 2, 0);
    for (std::size_t p = 0; p < text.size(); ++p) {
      const std::uint8_t c = kBaseCode[static_cast<unsigned char>(text[p])];
      planes[(c > 3 ? 4 : c) * words + p / 64] |= std::uint64_t{1} << (p % 64);
      packed[p / 32] |= static_cast<std::uint64_t>(c & 3) << (2 * (p % 32));
    }
    // Where the PAM occurs on each strand: bit 64 + i for the PAM at text[i],
    // planes 5 and 6. The PAM pairs one to one, so a piece whose PAM is not
    // at one of its places is no site.
    for (int strand = 0; strand < 2; ++strand) {
      const std::string& pam = strand == 0 ? search.pam : search.pam_rc;
      std::uint64_t* out = planes.data() + (5 + strand) * words;
      for (std::size_t t = 0; t + 1 < words; ++t) {
        std::uint64_t all = ~std::uint64_t{0};
        for (std::size_t j = 0; j < pam.size(); ++j) {
          const BaseSet set = kIupacSet[static_cast<unsigned char>(pam[j])];
          std::uint64_t any = 0;
          for (unsigned b = 0; b < 4; ++b)
            if ((set >> b) & 1) any |= bits_at(planes.data() + b * words, 64 * t + j);
          all &= any;
        }
        out[t + 1] = all;
      }
    }
    const std::uint64_t* other = planes.data() + 4 * words;
    const std::uint64_t place_bits = (std::uint64_t{1} << (2 * w + 1)) - 1;
    for (const GappedPlace& place : search.places) {
      const std::uint64_t* pam_at = planes.data() + (place.rc ? 6 : 5) * words;
      const std::uint64_t key_mask = (std::uint64_t{1} << (2 * place.length)) - 1;
      const std::uint64_t key_bases = (std::uint64_t{1} << place.length) - 1;
      // The PAM at k + d for some d in [-w, w] puts the piece at q = k - pam.
      const std::int64_t k_lo = std::max<std::int64_t>(-w, place.pam);
      const std::int64_t k_hi = std::min<std::int64_t>(size + w, size - place.length + place.pam);
      for (std::int64_t k0 = k_lo; k0 <= k_hi; k0 += 64) {
        const std::size_t start = static_cast<std::size_t>(64 + k0 - w);
        std::uint64_t word = 0;
        for (std::int64_t j = 0; j <= 2 * w; ++j)
          word |= bits_at(pam_at, start + static_cast<std::size_t>(j));
        if (k_hi - k0 + 1 < 64) word &= (std::uint64_t{1} << (k_hi - k0 + 1)) - 1;
        for (; word != 0; word &= word - 1) {
          const std::int64_t k = k0 + __builtin_ctzll(word);
          const std::int64_t q = k - place.pam;
          const std::size_t uq = static_cast<std::size_t>(q);
          if ((bits_at(other, uq) & key_bases) != 0) continue;
          const std::uint64_t code = codes_at(packed.data(), uq) & key_mask;
          const std::uint32_t lo = place.begin[code], hi = place.begin[code + 1];
          const std::uint8_t places = static_cast<std::uint8_t>(
              bits_at(pam_at, static_cast<std::size_t>(64 + k - w)) & place_bits);
          std::uint32_t last_seed = ~0u;
          std::uint64_t shifted[2 * kMaxLaneGaps + 1];
          bool in_word = false;
          for (std::uint32_t r = lo; r < hi; ++r) {
            const GappedGate& gate = place.gates[r];
            const std::int64_t at = q - gate.seed;  // P's start in text order
            if (gate.seed != last_seed) {
              last_seed = gate.seed;
              in_word = at - w >= 0 && at - w <= size;
              if (in_word) {
                const std::uint64_t from =
                    codes_at(packed.data(), static_cast<std::size_t>(at - w));
                for (std::int64_t sh = 0; sh <= 2 * w; ++sh) shifted[sh] = from >> (2 * sh);
              }
            }
            if (in_word && gate.bounded &&
                !pam_places_fit(gate, shifted, static_cast<int>(w), places))
              continue;
            const GappedRef& ref = place.refs[r];
            if (!triples_fit(search, ref, text, codes.data(), at)) continue;
            candidate(search, ref, text, base, q, place.length, s, hits);
          }
        }
      }
    }
  }
  // Otherwise, with a PAM, where it occurs within w = G' of each place:
  // near[strand][w + k] for k in [-w, size + w] is 1 when a piece that puts
  // the PAM at k may be a site.
  std::vector<std::uint8_t>& near = s.near;
  const std::int64_t stride = size + 2 * w + 1;
  const bool by_keys = !search.pam.empty() && search.places.empty();
  near.assign(by_keys ? static_cast<std::size_t>(2 * stride) : 0, 0);
  for (int strand = 0; strand < 2 && by_keys; ++strand) {
    const std::string& pam = strand == 0 ? search.pam : search.pam_rc;
    std::uint8_t* out = near.data() + strand * stride;
    const std::int64_t plen = static_cast<std::int64_t>(pam.size());
    for (std::int64_t i = 0; i + plen <= size; ++i) {
      bool hit = true;
      for (std::int64_t j = 0; j < plen && hit; ++j)
        hit = (kIupacSet[static_cast<unsigned char>(pam[static_cast<std::size_t>(j)])] &
               kSequenceBase[static_cast<unsigned char>(text[i + j])]) != 0;
      if (!hit) continue;
      for (std::int64_t k = i - w; k <= i + w; ++k) out[w + k] = 1;
    }
  }
  const std::uint8_t* near_of[2] = {nullptr, nullptr};  // read only for refs with a PAM
  if (by_keys) {
    near_of[0] = near.data() + w;
    near_of[1] = near.data() + stride + w;
  }
  // Without a PAM, the text's codes for free_fit.
  std::vector<std::uint64_t>& packed = s.packed;
  if (search.free_bound) {
    packed.assign(text.size() / 32 + 2, 0);
    for (std::size_t p = 0; p < text.size(); ++p)
      packed[p / 32] |=
          static_cast<std::uint64_t>(kBaseCode[static_cast<unsigned char>(text[p])] & 3)
          << (2 * (p % 32));
  }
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
      const std::int64_t q = p - key + 1;
      for (std::uint32_t r = lo; r < hi;) {
        if (!group.gates.empty()) {
          const GappedGate& gate = group.gates[r];
          const std::int64_t at = q - gate.seed;
          if (gate.bounded && at >= 1 && at - 1 <= size &&
              !free_fit(gate, codes_at(packed.data(), static_cast<std::size_t>(at - 1)))) {
            ++r;
            continue;
          }
        }
        const GappedRef& ref = group.refs[r];
        if (ref.pam >= 0) {  // with G' above 3 (else the places have the pieces)
          const std::int64_t at = q - ref.seed + ref.pam;
          if (at < -w || at > size + w || !near_of[ref.rc][at]) {
            r = ref.next;
            continue;
          }
        }
        ++r;
        if (!triples_fit(search, ref, text, codes.data(), q - ref.seed)) continue;
        candidate(search, ref, text, base, q, key, s, hits);
      }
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
