// scan/gapped/gapped_search.cpp - pieces, banded filter, exact banded alignment.
#include "scan/gapped/gapped.h"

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

// P on a strand in text order, the first 32 positions, as the bounds read
// it: `codes` its 2-bit codes, position a at bits 2a and 2a + 1 (another
// byte as some base); `plain` bit 2a where position a holds A, C, G or T,
// the positions the gates count.
struct TextOrder {
  std::uint64_t codes = 0, plain = 0;
};
TextOrder text_order(const GappedMotif& motif, bool rc) {
  const std::size_t m = motif.pattern.size();
  TextOrder out;
  for (std::size_t a = 0; a < m && a < 32; ++a) {
    const char c = rc ? complement(motif.pattern[m - 1 - a]) : motif.pattern[a];
    const std::uint64_t code = kBaseCode[static_cast<unsigned char>(c)];
    out.codes |= (code & 3) << (2 * a);
    if (code < 4) out.plain |= std::uint64_t{1} << (2 * a);
  }
  return out;
}

// The shape of the bound at the PAM's exact place for a piece of the motifs
// of P's length `m` with a PAM of `pam_size` bases, under the search's
// largest G' `w` (at most 3): every position outside the piece and the PAM
// counted. A motif's gate is the shape with its text_order codes as `bases`
// and `inner` and `outer` cut down to its plain positions.
GappedGate gate_shape(const GappedRef& ref, std::uint32_t m, std::size_t pam_size, int w) {
  GappedGate gate;
  gate.seed = ref.seed;
  gate.edits = ref.edits;
  gate.gaps = ref.gaps;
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
    if ((a >= ref.seed && a < piece_end) || (a >= pam_begin && a < pam_end)) continue;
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
  // The positions before the piece and those after it (m + 2 <= 32).
  const TextOrder p = text_order(motif, ref.rc);
  gate.bases = p.codes;
  gate.outer = p.plain & ((std::uint64_t{1} << (2 * ref.seed)) - 1);
  gate.inner = p.plain & ~((std::uint64_t{1} << (2 * (ref.seed + ref.length))) - 1);
  return gate;
}

// Places of keys gathered before their refs are read (see find_with).
constexpr std::size_t kDue = 1024;

// Anchors handled together (see anchor_block).
constexpr std::size_t kAnchorBlock = 256;

// A member of a set that holds an anchor's key.
struct Listed {
  std::uint32_t anchor, member;
};

// One that its gate let through, and the set it came by.
struct Kept {
  std::uint32_t anchor, member, set;
};

// Working space of one find call.
struct Scratch {
  std::vector<int> prev, cur;
  std::string t;
  std::vector<GappedBest> best;
  std::vector<std::uint8_t> codes;
  std::vector<std::uint8_t> near;
  std::vector<std::uint64_t> packed;
  std::vector<std::uint64_t> bits;
  std::vector<std::int64_t> block;  // anchors, see anchor_block
  std::vector<std::int64_t> due;    // key places, see find_with
  std::vector<std::uint32_t> due_code;
  std::vector<std::uint32_t> slot_rows;  // per slot a row of kAnchorBlock keys
  std::vector<std::uint32_t> keys, hit_anchor;
  std::vector<Listed> listed;
  std::vector<Kept> kept;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // set, end of its members in listed
  std::vector<std::pair<std::uint32_t, std::int64_t>> found;  // motif, window (see align_at)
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

// Aligns the motif with the windows from text[o] (forward), or those ending
// at text[o] (reverse), on that strand: every length, each with its best.
void align_at(const GappedSearch& search, std::uint32_t motif_index, bool rc, std::string_view text,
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

// A piece of the motif (possibly empty, at P's start) lies at text[q, q +
// length) on the ref's strand, its first `checked` bytes known to pair:
// whether it is exact and the banded bounds beside it leave a site.
bool passes(const GappedSearch& search, const GappedRef& ref, std::string_view text, std::int64_t q,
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

// Where the windows that a piece at text[q, ..) allows start (forward) or
// end (reverse): from `from`, `count` of them; P's first position always
// pairs, so a piece there allows one.
std::pair<std::int64_t, int> windows_of(const GappedSearch& search, const GappedRef& ref,
                                        std::int64_t q) {
  const GappedMotif& motif = search.motifs[ref.motif];
  const int shift = ref.start == 0 ? 0 : motif.gaps;
  const std::int64_t at = ref.rc ? q + ref.start + ref.length : q - ref.start;
  return {at - shift, 2 * shift + 1};
}

// A piece at text[q, ..): filter, then align every window it allows.
void candidate(const GappedSearch& search, const GappedRef& ref, std::string_view text,
               std::int64_t base, std::int64_t q, std::uint32_t checked, Scratch& s,
               std::vector<LabelledHit>& hits) {
  if (!passes(search, ref, text, q, checked, s)) return;
  const auto [from, count] = windows_of(search, ref, q);
  for (int d = 0; d < count; ++d)
    align_at(search, ref.motif, ref.rc, text, base, from + d, s, hits);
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

// The positions set in `left`, one bit per 2-bit lane (the low one): with
// `Hw` the CPU's population count (only where it has one, see find_gapped),
// else summed in bytes.
template <bool Hw>
[[gnu::always_inline]] inline int lanes_set(std::uint64_t left) {
  if constexpr (Hw) {
    return __builtin_popcountll(left);
  } else {
    left = (left + (left >> 2)) & 0x3333333333333333ull;
    left = (left + (left >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<int>((left * kOnes) >> 56);
  }
}

// The bits set in a word: lanes_set over the counts of its 2-bit lanes.
template <bool Hw>
[[gnu::always_inline]] inline std::uint32_t ones(std::uint64_t x) {
  if constexpr (Hw) {
    return static_cast<std::uint32_t>(__builtin_popcountll(x));
  } else {
    return static_cast<std::uint32_t>(lanes_set<false>(x - ((x >> 1) & 0x5555555555555555ull)));
  }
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
template <bool Hw, int G, int D, typename Gate>
[[gnu::always_inline]] inline bool fits_at(const Gate& ref, const std::uint64_t* mismatch) {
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
    if (lanes_set<Hw>(inside | (ref.outer & plain & up & down)) > limit) return false;
    return lanes_set<Hw>(inside | (ref.outer & plain)) <= limit ||
           lanes_set<Hw>(inside | (ref.outer & plain & inserted)) + 1 <= limit ||
           lanes_set<Hw>(inside | (ref.outer & plain & deleted)) <= limit;
  } else {
    std::uint64_t out = ~std::uint64_t{0};
    for (int sh = ad - G; sh <= G - ad; ++sh) out &= mismatch[sh + G];
    return lanes_set<Hw>(inside | (ref.outer & out)) <= limit;
  }
}

// Bit G + d of `places`: the PAM lies d bases from its place.
template <bool Hw, int G, int D, typename Gate>
[[gnu::always_inline]] inline bool fits_any(const Gate& ref, const std::uint64_t* mismatch,
                                            unsigned places) {
  if (((places >> (G + D)) & 1) != 0 && fits_at<Hw, G, D>(ref, mismatch)) return true;
  if constexpr (D < G)
    return fits_any<Hw, G, D + 1>(ref, mismatch, places);
  else
    return false;
}

template <bool Hw, int G, typename Gate>
[[gnu::always_inline]] inline bool pam_places_fit(const Gate& ref, const std::uint64_t* shifted,
                                                  int w, std::uint8_t places) {
  std::uint64_t mismatch[2 * G + 1];
  for (int sh = -G; sh <= G; ++sh) {
    const std::uint64_t differs = shifted[sh + G] ^ ref.bases;
    mismatch[sh + G] = (differs | (differs >> 1)) & kLowBits;
  }
  return fits_any<Hw, G, -G>(ref, mismatch,
                             static_cast<unsigned>(places & ref.pam_places) >> (w - G));
}

// The bound of a piece without a PAM and with G' = 1, from the text's codes
// at P's start less one (see codes_at): the piece at its place, exact, the
// positions on each side at shift 0 (in lanes of 2 bits, as for the PAM),
// or on one side at shift 0 up to some point and at -1 or +1 past it, an
// insertion costing one more. No site when every way counts more than e.
template <bool Hw>
[[gnu::always_inline]] inline bool free_fit(const GappedGate& gate, std::uint64_t word) {
  std::uint64_t mismatch[3];
  for (int sh = 0; sh < 3; ++sh) {
    const std::uint64_t differs = (word >> (2 * sh)) ^ gate.bases;
    mismatch[sh] = (differs | (differs >> 1)) & kLowBits;
  }
  const std::uint64_t down = mismatch[0], plain = mismatch[1], up = mismatch[2];
  const int e = gate.edits;
  const std::uint64_t before = gate.outer & plain, after = gate.inner & plain;
  if (lanes_set<Hw>((before | after) & up & down) > e) return false;
  // Walking away from the piece, an insertion moves the text one way, a
  // deletion the other: down and up before the piece, up and down after.
  return lanes_set<Hw>(before | after) <= e || lanes_set<Hw>((before & down) | after) + 1 <= e ||
         lanes_set<Hw>((before & up) | after) <= e ||
         lanes_set<Hw>(before | (after & up)) + 1 <= e ||
         lanes_set<Hw>(before | (after & down)) <= e;
}

template <bool Hw, typename Gate>
[[gnu::always_inline]] inline bool pam_places_fit(const Gate& ref, const std::uint64_t* shifted,
                                                  int w, std::uint8_t places) {
  switch (ref.gaps) {
    case 0:
      return pam_places_fit<Hw, 0>(ref, shifted + w, w, places);
    case 1:
      return pam_places_fit<Hw, 1>(ref, shifted + w - 1, w, places);
    case 2:
      return pam_places_fit<Hw, 2>(ref, shifted + w - 2, w, places);
    default:
      return pam_places_fit<Hw, 3>(ref, shifted + w - 3, w, places);
  }
}

// One bit per byte lane from the lanes' high bits: lane i to bit i.
inline std::uint64_t gather_high(std::uint64_t x) {
  x >>= 7;
  x = (x | (x >> 7)) & 0x0003000300030003ull;
  x = (x | (x >> 14)) & 0x0000000f0000000full;
  return (x | (x >> 28)) & 0xffull;
}

// Two bits per byte lane from the lanes' low two bits: lane i to bits 2i.
inline std::uint64_t gather_pairs(std::uint64_t x) {
  x &= 0x0303030303030303ull;
  x = (x | (x >> 6)) & 0x000f000f000f000full;
  x = (x | (x >> 12)) & 0x000000ff000000ffull;
  return (x | (x >> 24)) & 0xffffull;
}

// The 2-bit code of byte b when it is A, C, G or T; some code otherwise.
inline std::uint64_t byte_code(std::uint64_t b) { return ((b >> 1) ^ (b >> 2)) & 3; }

// The text's 2-bit codes, 32 to a word, the first base lowest (byte_code),
// eight bytes a step.
void pack_text(std::string_view text, std::uint64_t* packed) {
  const std::size_t n = text.size();
  std::size_t p = 0;
  for (; p + 8 <= n; p += 8) {
    const std::uint64_t v = load8(text.data() + p);
    packed[p / 32] |= gather_pairs((v >> 1) ^ (v >> 2)) << (2 * (p % 32));
  }
  for (; p < n; ++p)
    packed[p / 32] |= byte_code(static_cast<unsigned char>(text[p])) << (2 * (p % 32));
}

// The text's bit planes: plane b at planes[b * words ..] has bit p set where
// text[p] is the base of 2-bit code b. 64 bytes a step, eight at a time.
void text_planes(std::string_view text, std::uint64_t* planes, std::size_t words) {
  const std::size_t n = text.size();
  std::size_t t = 0;
  for (; 64 * t + 64 <= n; ++t) {
    std::uint64_t plane[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < 8; ++i) {
      const std::uint64_t v = load8(text.data() + 64 * t + 8 * i);
      for (unsigned b = 0; b < 4; ++b)
        plane[b] |=
            gather_high(~nonzero(v ^ (static_cast<std::uint8_t>("ACGT"[b]) * kOnes)) & kHigh)
            << (8 * i);
    }
    for (unsigned b = 0; b < 4; ++b) planes[b * words + t] = plane[b];
  }
  for (std::size_t p = 64 * t; p < n; ++p) {
    const std::uint8_t c = kBaseCode[static_cast<unsigned char>(text[p])];
    if (c < 4) planes[c * words + p / 64] |= std::uint64_t{1} << (p % 64);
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

namespace {

// Piece k of a cut of the motif into `count` (see build_gapped_search): P's
// positions [start, start + length).
std::pair<std::uint32_t, std::uint32_t> cut_piece(const GappedMotif& motif, std::uint32_t count,
                                                  std::uint32_t k, bool by_guide, bool pam5) {
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  const std::uint32_t cut = by_guide ? motif.guide_end - motif.guide_begin : m;
  const std::uint32_t first_cut = by_guide ? motif.guide_begin : 0;
  const std::uint32_t step = cut / count, longer = cut % count;
  std::uint32_t start = first_cut + k * step + std::min(k, longer);
  std::uint32_t length = step + (k < longer ? 1 : 0);
  if (by_guide && pam5 && k == 0) {
    length += start;
    start = 0;
  }
  if (by_guide && !pam5 && k + 1 == count) length = m - start;
  return {start, length};
}

// The ref of P[start, start + length) of motif `index` on a strand, its
// lanes in GappedSearch::lanes from `lanes` (the forward ones).
GappedRef make_ref(const GappedMotif& motif, std::uint32_t index, std::uint32_t start,
                   std::uint32_t length, bool rc, const GappedSettings& settings,
                   std::size_t lanes) {
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  GappedRef ref;
  ref.motif = index;
  ref.start = start;
  ref.length = length;
  ref.span = m + static_cast<std::uint32_t>(motif.gaps) + 8;
  ref.ways = static_cast<std::uint8_t>(motif.ways);
  ref.gaps = static_cast<std::uint8_t>(std::min(motif.gaps, 255));
  ref.edits = static_cast<std::uint8_t>(std::min(motif.edits, 255));
  ref.rc = rc;
  ref.seed = rc ? m - start - length : start;
  ref.lanes = static_cast<std::uint32_t>(lanes + (rc ? motif.lanes.size() : 0));
  if (!settings.pam.empty()) {
    const std::uint32_t at = settings.pam5 ? 0 : motif.guide_end;  // in P
    ref.pam = static_cast<std::int32_t>(
        rc ? m - at - static_cast<std::uint32_t>(settings.pam.size()) : at);
  }
  if (motif.gaps <= kMaxLaneGaps && motif.edits < 255 && m < 256) {
    // Without code sets a triple is looked for by its code: one with a
    // byte other than A, C, G, T is left out (the bound holds with fewer).
    auto add = [&](std::uint32_t a) {
      std::uint32_t code = 0;
      bool bases = true;
      for (std::uint32_t x = a; x < a + 3; ++x) {
        const char c = rc ? complement(motif.pattern[m - 1 - x]) : motif.pattern[x];
        const std::uint8_t b = kBaseCode[static_cast<unsigned char>(c)];
        if (b > 3 && !motif.degenerate) return;
        bases = bases && b <= 3;
        code = (code << 2) | (b & 3);
      }
      ref.code[ref.triples] = bases ? static_cast<std::uint8_t>(code) : kByLanes;
      ref.triple[ref.triples++] = static_cast<std::uint8_t>(a);
    };
    for (std::uint32_t a = ref.seed; a >= 3 && ref.triples < ref.triple.size(); a -= 3) add(a - 3);
    for (std::uint32_t a = ref.seed + ref.length; a + 3 <= m && ref.triples < ref.triple.size();
         a += 3)
      add(a);
    ref.packed = m + 2 * static_cast<std::uint32_t>(motif.gaps) <= 32;
    for (std::uint32_t k = 0; k < ref.triples && ref.packed; ++k) {
      ref.packed = ref.code[k] != kByLanes;
      ref.triple_starts |= std::uint64_t{1} << (2 * ref.triple[k]);
    }
    if (ref.packed) ref.bases = text_order(motif, rc).codes;
  }
  return ref;
}

// The keys of bases at text-order positions `at` of P on a strand, position
// x of the list at bits 2x; false when they cannot be looked up or are more
// than kMaxExpansions.
bool position_keys(const GappedMotif& motif, bool rc, const std::vector<std::uint32_t>& at,
                   std::vector<std::uint32_t>& out) {
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  out.assign(1, 0);
  std::vector<std::uint32_t> next;
  for (std::size_t x = 0; x < at.size(); ++x) {
    const char c = rc ? motif.pattern[m - 1 - at[x]] : motif.pattern[at[x]];
    BaseSet set = piece_set(motif, c);
    if (rc) set = complement_set(set);
    if (set == 0) return false;
    next.clear();
    for (std::uint32_t k : out)
      for (std::uint32_t b = 0; b < 4; ++b)
        if ((set >> b) & 1) next.push_back(k | (b << (2 * x)));
    if (next.size() > kMaxExpansions) return false;
    out.swap(next);
  }
  return true;
}

// The shape of an anchored group (see GappedAnchors) for motifs of P's
// length m, motif length `guide` and G' `g`, cut into `count` pieces of the
// motif (0: the PAM alone); with each set's key positions (text order in P,
// no shift).
struct AnchorShape {
  GappedAnchors group;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> piece;  // P's [start, start + length)
  std::vector<std::vector<std::uint32_t>> key_at;              // per set
};

constexpr std::uint32_t kMaxAnchorKey = 8;  // bases of a set's key: 8 KiB of bits

AnchorShape anchor_shape(const GappedMotif& motif, bool rc, std::uint32_t count,
                         const GappedSettings& settings) {
  AnchorShape shape;
  GappedAnchors& group = shape.group;
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  const std::uint32_t pam_size = static_cast<std::uint32_t>(settings.pam.size());
  const int g = motif.gaps;
  const int e = motif.edits;
  group.rc = rc;
  group.length = m;
  group.gaps = g;
  group.pam = static_cast<std::int32_t>(rc == settings.pam5 ? m - pam_size : 0);
  if (count == 0) {
    shape.piece.emplace_back(settings.pam5 ? 0 : motif.guide_end, pam_size);
  } else {
    for (std::uint32_t k = 0; k < count; ++k)
      shape.piece.push_back(cut_piece(motif, count, k, true, settings.pam5));
  }
  group.pieces = static_cast<std::uint32_t>(shape.piece.size());
  const std::uint32_t n = group.pieces;
  const int width = 2 * g + 1;
  // Per piece its key positions (the motif's bases in it, text order), how
  // far it lies from the PAM in pieces (0 beside it).
  std::vector<std::vector<std::uint32_t>> keys(n);
  std::vector<std::uint32_t> from_pam(n);
  group.reach_lo = 0;
  group.reach_hi = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto [start, length] = shape.piece[k];
    const std::uint32_t lo = std::max(start, motif.guide_begin);
    const std::uint32_t hi = std::min(start + length, motif.guide_end);
    for (std::uint32_t p = lo; p < hi && keys[k].size() < kMaxAnchorKey; ++p) keys[k].push_back(0);
    for (std::uint32_t x = 0; x < keys[k].size(); ++x) keys[k][x] = rc ? m - hi + x : lo + x;
    from_pam[k] = settings.pam5 ? k : n - 1 - k;
    for (int d = -g; d <= g; ++d) {
      const std::int32_t at = static_cast<std::int32_t>(keys[k].empty() ? 0 : keys[k][0]) + d;
      group.slot_at.push_back(at);
      group.slot_mask.push_back(
          static_cast<std::uint32_t>((std::uint64_t{1} << (2 * keys[k].size())) - 1));
      group.reach_lo = std::min(group.reach_lo, at);
      group.reach_hi = std::max(group.reach_hi, at + static_cast<std::int32_t>(keys[k].size()));
    }
  }
  // The shifts a piece may take alone: none beside the PAM.
  auto shifts = [&](std::uint32_t k) { return from_pam[k] == 0 ? 0 : g; };
  auto add = [&](std::uint32_t a, int da, std::uint32_t b, int db, bool pair) {
    GappedSet set;
    set.piece = a;
    set.first = static_cast<std::uint16_t>(a * width + g + da);
    set.shift = static_cast<std::int8_t>(da);
    std::vector<std::uint32_t> at = keys[a];  // the motif's positions: no shift
    if (pair) {
      const std::size_t more = std::min<std::size_t>(keys[b].size(), kMaxAnchorKey - at.size());
      set.second = static_cast<std::uint16_t>(b * width + g + db);
      set.join = static_cast<std::uint8_t>(2 * at.size());
      set.second_mask = static_cast<std::uint32_t>((std::uint64_t{1} << (2 * more)) - 1);
      at.insert(at.end(), keys[b].begin(), keys[b].begin() + static_cast<std::ptrdiff_t>(more));
    }
    group.sets.push_back(set);
    shape.key_at.push_back(std::move(at));
  };
  if (count == 0 || n == static_cast<std::uint32_t>(e) + 1) {
    for (std::uint32_t a = 0; a < n; ++a)
      for (int d = -shifts(a); d <= shifts(a); ++d) add(a, d, 0, 0, false);
  } else {
    // Two pieces: u the nearer the PAM, v the other; the gaps between u and
    // the PAM shift u, those between them shift v from u.
    for (std::uint32_t a = 0; a < n; ++a)
      for (std::uint32_t b = a + 1; b < n; ++b) {
        const std::uint32_t u = from_pam[a] < from_pam[b] ? a : b;
        for (int du = -shifts(u); du <= shifts(u); ++du)
          for (int dv = du - (g - std::abs(du)); dv <= du + (g - std::abs(du)); ++dv)
            u == a ? add(a, du, b, dv, true) : add(a, dv, b, du, true);
      }
  }
  return shape;
}

// A key's entry in GappedAnchors::members that is no motif.
constexpr std::uint32_t kSeveral = 1u << 31;

// A member expected at an anchor, counted in sets looked up: what picks
// the cut of an anchored group (see build_anchors). Measured with
// bench/gapped_bench on the 25 Mb genome, 20-base guides with NGG at budget
// 4 and one gap: one piece more than e and pairs cost the same near 100
// guides (0.265 and 0.287 s), and pairs win from there (200: 0.30 against
// 0.45 s; 400: 0.35 against 0.86 s; 1,000: 0.60 against 2.2 s).
constexpr double kAnchorMemberCost = 12;

// The cuts a group of motifs of one length may take, the best first (0:
// the PAM alone, which takes every motif), and which motif takes which: the
// first of them that can take its keys (not too many code sets).
std::map<std::uint32_t, std::vector<std::uint32_t>> anchor_cuts(
    const GappedSearch& search, const GappedSettings& settings, std::uint32_t guide,
    const std::vector<std::uint32_t>& ids) {
  std::vector<std::uint32_t> keys;
  // False when some set cannot take the motif's keys; else adds their count.
  auto count_keys = [&](const AnchorShape& shape, const GappedMotif& motif, double& sum) {
    for (const std::vector<std::uint32_t>& at : shape.key_at) {
      if (!position_keys(motif, false, at, keys)) return false;
      sum += static_cast<double>(keys.size()) /
             static_cast<double>(std::uint64_t{1} << (2 * at.size()));
    }
    return true;
  };
  const GappedMotif& first = search.motifs[ids.front()];
  const std::uint32_t e = static_cast<std::uint32_t>(first.edits);
  std::vector<std::uint32_t> cuts;
  double best = 0;
  for (std::uint32_t count = e + 1;
       count <= e + 2 && count <= guide && settings.cut == AnchorCut::automatic; ++count) {
    const AnchorShape shape = anchor_shape(first, false, count, settings);
    double members = 0;
    for (std::uint32_t id : ids) count_keys(shape, search.motifs[id], members);
    const double cost = static_cast<double>(shape.group.sets.size()) + kAnchorMemberCost * members;
    if (cuts.empty() || cost < best) {
      cuts.insert(cuts.begin(), count);
      best = cost;
    } else {
      cuts.push_back(count);
    }
  }
  if (settings.cut == AnchorCut::pairs && e + 2 <= guide) cuts.push_back(e + 2);
  if ((settings.cut == AnchorCut::pairs || settings.cut == AnchorCut::single) && e + 1 <= guide)
    cuts.push_back(e + 1);
  cuts.push_back(0);
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_cut;
  for (std::uint32_t id : ids)
    for (std::uint32_t count : cuts) {
      double unused = 0;
      if (count_keys(anchor_shape(search.motifs[id], false, count, settings), search.motifs[id],
                     unused)) {
        by_cut[count].push_back(id);
        break;
      }
    }
  return by_cut;
}

// The anchored group of `members` (motifs of one length) on a strand, cut
// into `count` pieces: their refs and gates, then the sets' bits, ranks and
// members.
GappedAnchors anchor_group(const GappedSearch& search, const GappedSettings& settings,
                           const std::vector<std::size_t>& lanes_of, bool rc, std::uint32_t count,
                           const std::vector<std::uint32_t>& members) {
  AnchorShape shape = anchor_shape(search.motifs[members.front()], rc, count, settings);
  GappedAnchors& group = shape.group;
  const std::uint32_t n = group.pieces;
  for (std::uint32_t id : members) {
    const GappedMotif& motif = search.motifs[id];
    for (std::uint32_t k = 0; k < n; ++k) {
      const GappedRef ref = make_ref(motif, id, shape.piece[k].first, shape.piece[k].second, rc,
                                     settings, lanes_of[id]);
      group.refs.push_back(ref);
      if (id == members.front())
        group.shapes.push_back(gate_shape(ref, group.length, search.pam.size(), search.pam_gaps));
    }
    const TextOrder p = text_order(motif, rc);
    group.bases.push_back(p.codes);
    group.plain.push_back(p.plain);
  }
  // (set, key, member), in the order of the bit sets, ranks and members.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> entries;
  std::vector<std::uint32_t> keys;
  for (std::uint32_t set = 0; set < group.sets.size(); ++set)
    for (std::uint32_t j = 0; j < members.size(); ++j) {
      position_keys(search.motifs[members[j]], rc, shape.key_at[set], keys);
      for (std::uint32_t key : keys) entries.emplace_back(set, key, j);
    }
  std::sort(entries.begin(), entries.end());
  std::uint32_t words = 0;
  for (std::uint32_t set = 0; set < group.sets.size(); ++set) {
    group.sets[set].bits = words;
    const std::size_t bases = shape.key_at[set].size();
    words += static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (std::uint64_t{1} << (2 * bases)) / 64));
  }
  group.bits.assign(words, 0);
  for (std::size_t i = 0; i < entries.size();) {
    const auto [set, key, member] = entries[i];
    std::size_t j = i + 1;
    while (j < entries.size() && std::get<0>(entries[j]) == set && std::get<1>(entries[j]) == key)
      ++j;
    const std::uint32_t word = group.sets[set].bits + key / 64;
    group.bits[word] |= std::uint64_t{1} << (key % 64);
    if (j == i + 1) {
      group.members.push_back(member);
    } else {
      group.members.push_back(kSeveral | static_cast<std::uint32_t>(group.several.size()));
      group.several.push_back(static_cast<std::uint32_t>(j - i));
      for (std::size_t k = i; k < j; ++k) group.several.push_back(std::get<2>(entries[k]));
    }
    i = j;
  }
  group.rank.assign(words, 0);
  for (std::uint32_t word = 1; word < words; ++word)
    group.rank[word] = group.rank[word - 1] +
                       static_cast<std::uint32_t>(__builtin_popcountll(group.bits[word - 1]));
  return std::move(group);
}

// The anchored groups of a search with a PAM and G' <= 3: the motifs of
// one length on each strand, cut as the cost estimate finds cheapest (one
// piece more than e + 1 pairs them; see GappedAnchors).
void build_anchors(GappedSearch& search, const GappedSettings& settings,
                   const std::vector<std::size_t>& lanes_of) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_length;
  for (std::uint32_t i = 0; i < search.motifs.size(); ++i)
    if (!search.motifs[i].pattern.empty())
      by_length[search.motifs[i].guide_end - search.motifs[i].guide_begin].push_back(i);
  for (const auto& [guide, ids] : by_length) {
    const auto by_cut = anchor_cuts(search, settings, guide, ids);
    for (int strand = 0; strand < (settings.rc ? 2 : 1); ++strand)
      for (const auto& [count, members] : by_cut)
        search.anchors.push_back(
            anchor_group(search, settings, lanes_of, strand == 1, count, members));
  }
}

}  // namespace

GappedSearch build_gapped_search(const std::vector<std::string>& names,
                                 const std::vector<std::string>& sequences,
                                 const GappedSettings& settings) {
  GappedSearch search;
  search.rc = settings.rc;
  const bool degenerate = settings.degenerate || !settings.pam.empty();
  std::vector<std::size_t> lanes_of;  // each motif's lanes in search.lanes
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
    if (!motif.pattern.empty())
      search.window = std::max<std::size_t>(search.window, motif.pattern.size() + motif.gaps);
    lanes_of.push_back(search.lanes.size());
    search.lanes.insert(search.lanes.end(), motif.lanes.begin(), motif.lanes.end());
    search.lanes.insert(search.lanes.end(), motif.lanes_rc.begin(), motif.lanes_rc.end());
    search.motifs.push_back(std::move(motif));
  }
  search.pam = settings.pam;
  search.pam_rc.assign(settings.pam.rbegin(), settings.pam.rend());
  for (char& c : search.pam_rc) c = complement(c);
  for (const GappedMotif& motif : search.motifs)
    search.pam_gaps = std::max(search.pam_gaps, motif.gaps);
  const int w = search.pam_gaps;
  if (!search.pam.empty() && w <= kMaxLaneGaps) {
    build_anchors(search, settings, lanes_of);
    return search;
  }
  std::vector<std::vector<std::pair<std::uint32_t, GappedRef>>> by_length(kMaxKey + 1);
  std::vector<std::uint32_t> keys;
  for (std::uint32_t index = 0; index < search.motifs.size(); ++index) {
    const GappedMotif& motif = search.motifs[index];
    const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
    const std::uint32_t count = static_cast<std::uint32_t>(motif.edits) + 1;
    bool seeded = m >= count && m > 0;
    // With a PAM the pieces cut the motif alone, and the PAM joins the piece
    // beside it: its bases say little (N, GG), and a piece broken by no edit
    // is followed (or preceded) by the PAM at once, since no gap lies beside
    // it. Where the motif is too short for that, the pieces cut P.
    const std::uint32_t guide = motif.guide_end - motif.guide_begin;
    const bool by_guide = !settings.pam.empty() && guide >= count;
    std::vector<std::pair<std::uint32_t, GappedRef>> mine;
    for (std::uint32_t k = 0; seeded && k < count; ++k) {
      const auto [start, length] = cut_piece(motif, count, k, by_guide, settings.pam5);
      const std::uint32_t key = std::min(length, kMaxKey);
      for (int strand = 0; strand < (settings.rc ? 2 : 1) && seeded; ++strand) {
        const GappedRef ref =
            make_ref(motif, index, start, length, strand == 1, settings, lanes_of[index]);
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
    bool bounded = false;
    if (search.pam.empty())
      for (const GappedRef& ref : group.refs) {
        group.gates.push_back(free_gate_of(search.motifs[ref.motif], ref));
        bounded = bounded || group.gates.back().bounded;
      }
    // Gates none of which bounds anything are not read at all.
    if (!bounded) group.gates.clear();
    search.free_bound = search.free_bound || bounded;
    for (const GappedRef& ref : group.refs) search.free_bound = search.free_bound || ref.packed;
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

namespace {

// triples_fit on the text's 2-bit codes (see codes_at), for a ref whose
// triples hold bases only and whose P with G' on each side fits a word: a
// triple is found where its three bases are the text's at one shift within
// G'. Another byte of the text reads as some base, which only finds more.
template <bool Hw>
[[gnu::always_inline]] inline bool packed_triples_fit(const GappedRef& ref,
                                                      const std::uint64_t* packed,
                                                      std::int64_t size, std::int64_t at) {
  if (ref.triples == 0 || at - ref.gaps < 0 || at - ref.gaps > size) return true;
  const std::uint64_t word = codes_at(packed, static_cast<std::size_t>(at - ref.gaps));
  std::uint64_t found = 0;
  for (int sh = 0; sh <= 2 * ref.gaps; ++sh) {
    const std::uint64_t differs = (word >> (2 * sh)) ^ ref.bases;
    const std::uint64_t same = ~(differs | (differs >> 1)) & kLowBits;
    found |= same & (same >> 2) & (same >> 4);
  }
  return ones<Hw>(ref.triple_starts & ~found) <= ref.edits;
}

// The gates of a run of members of one set (see anchor_block): the piece,
// its shape and the PAM's place are the set's.
struct GateRun {
  const GappedGate& shape;
  const GappedAnchors& group;
  const std::int64_t* anchors;
  std::int64_t offset;  // P's start from the anchor
  const std::uint64_t* packed;
  std::int64_t size, w;
  std::uint32_t set;
};

template <bool Hw, int G, int D>
[[gnu::always_inline]] inline void gate_loop(const GateRun& run, const Listed* items, std::size_t n,
                                             std::vector<Kept>& kept) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t from = run.anchors[items[i].anchor] + run.offset;
    if (from - run.w >= 0 && from - run.w <= run.size) {
      GappedGate gate = run.shape;
      gate.bases = run.group.bases[items[i].member];
      gate.inner &= run.group.plain[items[i].member];
      gate.outer &= run.group.plain[items[i].member];
      // mismatch[sh + G]: the positions whose base is not the text's at
      // their place plus sh.
      const std::uint64_t codes = codes_at(run.packed, static_cast<std::size_t>(from - G));
      std::uint64_t mismatch[2 * G + 1];
      for (int sh = 0; sh <= 2 * G; ++sh) {
        const std::uint64_t differs = (codes >> (2 * sh)) ^ gate.bases;
        mismatch[sh] = (differs | (differs >> 1)) & kLowBits;
      }
      if (!fits_at<Hw, G, D>(gate, mismatch)) continue;
    }
    kept.push_back({items[i].anchor, items[i].member, run.set});
  }
}

template <bool Hw, int G, int D = -G>
[[gnu::always_inline]] inline void gate_at(const GateRun& run, int d, const Listed* items,
                                           std::size_t n, std::vector<Kept>& kept) {
  if (d == D) return gate_loop<Hw, G, D>(run, items, n, kept);
  if constexpr (D < G) gate_at<Hw, G, D + 1>(run, d, items, n, kept);
}

// `d`: the PAM's place from the piece's, within the set's G'.
template <bool Hw>
[[gnu::always_inline]] inline void gate_run(const GateRun& run, int d, const Listed* items,
                                            std::size_t n, std::vector<Kept>& kept) {
  switch (run.shape.gaps) {
    case 0:
      return gate_at<Hw, 0>(run, d, items, n, kept);
    case 1:
      return gate_at<Hw, 1>(run, d, items, n, kept);
    case 2:
      return gate_at<Hw, 2>(run, d, items, n, kept);
    default:
      return gate_at<Hw, 3>(run, d, items, n, kept);
  }
}

// The anchors of s.block (where the PAM starts on the group's strand, up to
// kAnchorBlock of them), set by set so that each set's bits and members are
// read together: the slots' keys of every anchor first, then for each set
// the anchors whose key it holds (found without a branch) and their
// members, then the members' gates a set at a time, then the banded bounds.
// A member that passes gives the windows to align, each (motif, window)
// once for the block.
template <bool Hw>
[[gnu::always_inline]] inline void anchor_block(const GappedSearch& search,
                                                const GappedAnchors& group, std::string_view text,
                                                std::int64_t base, const std::uint64_t* packed,
                                                Scratch& s, std::vector<LabelledHit>& hits) {
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  const std::int64_t w = search.pam_gaps;
  const std::size_t count = s.block.size();
  const std::size_t slots = group.slot_at.size();
  s.slot_rows.resize(slots * kAnchorBlock);
  s.keys.resize(kAnchorBlock);
  s.hit_anchor.resize(kAnchorBlock);
  std::uint32_t* rows = s.slot_rows.data();
  for (std::size_t a = 0; a < count; ++a) {
    const std::int64_t at = s.block[a] - group.pam;  // P's start in text order
    if (at + group.reach_lo >= 0 && at + group.reach_hi <= size) {
      for (std::size_t x = 0; x < slots; ++x)
        rows[x * kAnchorBlock + a] = static_cast<std::uint32_t>(codes_at(
                                         packed, static_cast<std::size_t>(at + group.slot_at[x]))) &
                                     group.slot_mask[x];
    } else {
      // Near an end: a slot outside the text holds no piece of a site.
      for (std::size_t x = 0; x < slots; ++x) {
        const std::int64_t from = at + group.slot_at[x];
        rows[x * kAnchorBlock + a] =
            from >= 0 && from <= size
                ? static_cast<std::uint32_t>(codes_at(packed, static_cast<std::size_t>(from))) &
                      group.slot_mask[x]
                : 0;
      }
    }
  }
  std::vector<Listed>& listed = s.listed;
  listed.clear();
  s.runs.clear();
  std::uint32_t* hit_anchor = s.hit_anchor.data();
  for (std::size_t set_index = 0; set_index < group.sets.size(); ++set_index) {
    const GappedSet& set = group.sets[set_index];
    const std::uint32_t* first = rows + set.first * kAnchorBlock;
    const std::uint32_t* second = rows + set.second * kAnchorBlock;
    const std::uint64_t* bits = group.bits.data() + set.bits;
    const std::uint32_t* rank = group.rank.data() + set.bits;
    std::uint32_t* key = s.keys.data();
    for (std::size_t a = 0; a < count; ++a)
      key[a] = first[a] | ((second[a] & set.second_mask) << set.join);
    std::size_t passed = 0;
    for (std::size_t a = 0; a < count; ++a) {
      hit_anchor[passed] = static_cast<std::uint32_t>(a);
      passed += (bits[key[a] >> 6] >> (key[a] & 63)) & 1;
    }
    for (std::size_t h = 0; h < passed; ++h) {
      const std::uint32_t k = key[hit_anchor[h]];
      const std::uint32_t r =
          rank[k >> 6] + ones<Hw>(bits[k >> 6] & ((std::uint64_t{1} << (k & 63)) - 1));
      const std::uint32_t member = group.members[r];
      if ((member & kSeveral) == 0) {
        listed.push_back({hit_anchor[h], member});
        continue;
      }
      const std::uint32_t* several = group.several.data() + (member & ~kSeveral);
      for (std::uint32_t i = 1; i <= several[0]; ++i) listed.push_back({hit_anchor[h], several[i]});
    }
    if (passed > 0)
      s.runs.emplace_back(static_cast<std::uint32_t>(set_index),
                          static_cast<std::uint32_t>(listed.size()));
  }
  std::vector<std::pair<std::uint32_t, std::int64_t>>& found = s.found;  // motif, window
  found.clear();
  // The gates, a set's members at a time, with the set's piece and the
  // PAM's place fixed; then the banded bounds of those left.
  std::vector<Kept>& kept = s.kept;
  kept.clear();
  std::uint32_t run_begin = 0;
  for (const auto& [set_index, run_end] : s.runs) {
    const GappedSet& set = group.sets[set_index];
    const GappedGate& shape = group.shapes[set.piece];
    const Listed* items = listed.data() + run_begin;
    const std::size_t n = run_end - run_begin;
    run_begin = run_end;
    if (!shape.bounded) {
      for (std::size_t i = 0; i < n; ++i)
        kept.push_back({items[i].anchor, items[i].member, set_index});
      continue;
    }
    // The PAM lies -shift bases off its place from the piece's.
    if (((1u << (w - set.shift)) & shape.pam_places) == 0) continue;
    GateRun run{shape, group, s.block.data(), set.shift - group.pam, packed, size, w, set_index};
    gate_run<Hw>(run, -set.shift, items, n, kept);
  }
  for (const Kept& item : kept) {
    const GappedSet& set = group.sets[item.set];
    const std::int64_t from = s.block[item.anchor] - group.pam + set.shift;
    const GappedRef& ref = group.refs[item.member * group.pieces + set.piece];
    const std::int64_t q = from + ref.seed;
    if (!passes(search, ref, text, q, 0, s)) continue;
    const auto [lowest, windows] = windows_of(search, ref, q);
    for (int d = 0; d < windows; ++d) found.emplace_back(ref.motif, lowest + d);
  }
  if (found.empty()) return;
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (const auto& [motif, o] : found) align_at(search, motif, group.rc, text, base, o, s, hits);
}

// The search of find_gapped, with the bounds counted as lanes_set<Hw>.
// Always inlined, so that it takes the instruction set of the function that
// calls it.
template <bool Hw>
[[gnu::always_inline]] inline void find_with(const GappedSearch& search, std::string_view text,
                                             std::int64_t base, std::vector<LabelledHit>& hits) {
  const std::size_t first = hits.size();
  Scratch s;
  int widest = 0;
  for (const GappedMotif& motif : search.motifs) widest = std::max(widest, motif.gaps);
  s.prev.assign(static_cast<std::size_t>(2 * widest + 1), 0);
  s.cur.assign(s.prev.size(), 0);
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  // The code of the triple at each offset, 0xff where it holds another
  // byte, for the refs whose triples are not bounded on the packed text (code
  // sets, or P too long for a word; see GappedRef). The anchored groups go
  // without triples: their gates leave them little to do.
  std::vector<std::uint8_t>& codes = s.codes;
  const bool by_triples =
      std::any_of(search.keys.begin(), search.keys.end(), [](const GappedKeys& group) {
        return std::any_of(group.refs.begin(), group.refs.end(),
                           [](const GappedRef& ref) { return ref.triples > 0 && !ref.packed; });
      });
  codes.assign(by_triples ? text.size() + 16 : 0, 0xff);
  for (std::int64_t p = 0, code = 0, valid = 0; p < size && by_triples; ++p) {
    const std::uint8_t c = kBaseCode[static_cast<unsigned char>(text[p])];
    valid = c > 3 ? 0 : valid + 1;
    code = ((code << 2) | (c & 3)) & 63;
    if (valid >= 3) codes[static_cast<std::size_t>(p - 2)] = static_cast<std::uint8_t>(code);
  }
  const std::int64_t w = search.pam_gaps;
  if (!search.anchors.empty()) {
    // Bit planes of the text: plane b (2-bit code) has bit p set where
    // text[p] is that base; and the text's 2-bit codes, 32 to a word
    // (another byte as some base). Words to spare past the end.
    const std::size_t words = (text.size() + search.pam.size()) / 64 + 3;
    std::vector<std::uint64_t>& planes = s.bits;
    planes.assign(6 * words, 0);
    std::vector<std::uint64_t>& packed = s.packed;
    packed.assign(text.size() / 32 + 2, 0);
    text_planes(text, planes.data(), words);
    pack_text(text, packed.data());
    // Where the PAM occurs on each strand: bit 64 + i for the PAM at text[i],
    // planes 4 and 5.
    for (int strand = 0; strand < (search.rc ? 2 : 1); ++strand) {
      const std::string& pam = strand == 0 ? search.pam : search.pam_rc;
      std::uint64_t* out = planes.data() + (4 + strand) * words;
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
    for (const GappedAnchors& group : search.anchors) {
      const std::uint64_t* pam_at = planes.data() + (group.rc ? 5 : 4) * words;
      std::vector<std::int64_t>& block = s.block;
      block.clear();
      for (std::size_t t = 0; 64 * t < text.size(); ++t)
        for (std::uint64_t word = pam_at[t + 1]; word != 0; word &= word - 1) {
          block.push_back(static_cast<std::int64_t>(64 * t) + __builtin_ctzll(word));
          if (block.size() == kAnchorBlock) {
            anchor_block<Hw>(search, group, text, base, packed.data(), s, hits);
            block.clear();
          }
        }
      if (!block.empty()) anchor_block<Hw>(search, group, text, base, packed.data(), s, hits);
    }
  }
  // Otherwise, with a PAM, where it occurs within w = G' of each place:
  // near[strand][w + k] for k in [-w, size + w] is 1 when a piece that puts
  // the PAM at k may be a site.
  std::vector<std::uint8_t>& near = s.near;
  const std::int64_t stride = size + 2 * w + 1;
  const bool by_keys = !search.pam.empty() && search.anchors.empty();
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
    pack_text(text, packed.data());
  }
  // The keys' places are gathered first, those whose key some piece has
  // kept without a branch (about half are not, at random), then their refs.
  s.due.resize(kDue);
  s.due_code.resize(kDue);
  for (const GappedKeys& group : search.keys) {
    const std::uint32_t key = group.length;
    const std::uint32_t mask = key >= 16 ? ~0u : (1u << (2 * key)) - 1;
    std::size_t due = 0;
    auto look_up = [&] {
      for (std::size_t i = 0; i < due; ++i) {
        const std::uint32_t at_key = s.due_code[i];
        const std::uint32_t lo = group.begin[at_key], hi = group.begin[at_key + 1];
        const std::int64_t q = s.due[i] - key + 1;
        for (std::uint32_t r = lo; r < hi;) {
          if (!group.gates.empty()) {
            const GappedGate& gate = group.gates[r];
            const std::int64_t at = q - gate.seed;
            if (gate.bounded && at >= 1 && at - 1 <= size &&
                !free_fit<Hw>(gate, codes_at(packed.data(), static_cast<std::size_t>(at - 1)))) {
              ++r;
              continue;
            }
          }
          const GappedRef& ref = group.refs[r];
          if (ref.pam >= 0) {  // with G' above 3 (else the anchors have the pieces)
            const std::int64_t at = q - ref.seed + ref.pam;
            if (at < -w || at > size + w || !near_of[ref.rc][at]) {
              r = ref.next;
              continue;
            }
          }
          ++r;
          if (ref.packed ? !packed_triples_fit<Hw>(ref, packed.data(), size, q - ref.seed)
                         : !triples_fit(search, ref, text, codes.data(), q - ref.seed))
            continue;
          candidate(search, ref, text, base, q, key, s, hits);
        }
      }
      due = 0;
    };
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
      s.due[due] = p;
      s.due_code[due] = code;
      due += group.begin[code] < group.begin[code + 1];
      if (due == kDue) look_up();
    }
    look_up();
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

GappedKernel g_kernel = GappedKernel::automatic;

void find_portable(const GappedSearch& search, std::string_view text, std::int64_t base,
                   std::vector<LabelledHit>& hits) {
  find_with<false>(search, text, base, hits);
}

#if defined(__x86_64__) || defined(__i386__)
#define ORTANIK_GAPPED_POPCNT 1
bool cpu_has_popcnt() {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}

__attribute__((target("popcnt"))) void find_popcnt(const GappedSearch& search,
                                                   std::string_view text, std::int64_t base,
                                                   std::vector<LabelledHit>& hits) {
  find_with<true>(search, text, base, hits);
}
#endif

bool use_popcnt() {
#ifdef ORTANIK_GAPPED_POPCNT
  return g_kernel == GappedKernel::automatic && cpu_has_popcnt();
#else
  return false;
#endif
}

}  // namespace

void set_gapped_kernel(GappedKernel kernel) { g_kernel = kernel; }

const char* gapped_kernel_name() { return use_popcnt() ? "popcnt" : "portable"; }

void find_gapped(const GappedSearch& search, std::string_view text, std::int64_t base,
                 std::vector<LabelledHit>& hits) {
#ifdef ORTANIK_GAPPED_POPCNT
  // Only the bounds count: a search without them takes the plain code.
  if ((!search.anchors.empty() || search.free_bound) && use_popcnt())
    return find_popcnt(search, text, base, hits);
#endif
  find_portable(search, text, base, hits);
}
