// scan/gapped/gapped_parts.h - what the parts of the gapped search
// (scan/gapped/gapped.h) share. Used by those files alone:
//   build.cpp     what is made from the motifs: costs, lanes, pieces and
//                 their keys, gates, the keyed groups;
//   anchors.cpp   the anchored groups (cuts, sets, their bits and members);
//   align.cpp     the banded bounds beside a piece and the exact alignment;
//   text.cpp      the text's forms: 2-bit codes packed, bit planes, the
//                 PAM's places;
//   anchored.cpp, keyed.cpp  the finding strategies (anchored on the PAM;
//                 keyed, and every offset);
//   find.cpp      find_gapped: the strategies in turn, the popcount switch.
// The 2-bit codes are those of scan/codes.h (A=0, C=1, G=2, T=3, the first
// base of a word highest). Where the bounds read a word of them, position a
// of P (or of the text from some place) lies at place(a), so that a shift
// by s bases is a shift by 2s bits (codes_at, text_order).
#ifndef ORTANIK_SCAN_GAPPED_GAPPED_PARTS_H
#define ORTANIK_SCAN_GAPPED_GAPPED_PARTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/bits.h"
#include "scan/codes.h"
#include "scan/gapped/gapped.h"
#include "scan/labelled.h"

// The part of the run's settings (scan/settings.h) that the parts read, and
// the cut of the anchored groups.
struct GappedSettings {
  int budget = 0;
  bool rc = false;
  int gaps = 1;             // G, at least 1
  bool degenerate = false;  // motif bytes are IUPAC codes (upper case)
  std::string pam;          // codes joined to every motif; implies degenerate
  bool pam5 = false;        // the PAM goes at the 5' end
  AnchorCut cut = AnchorCut::automatic;
  int max_mismatches = -1, max_insertions = -1, max_deletions = -1;  // -1: no cap of its own
  bool seeded = false;  // at most seed_limit edits in the seed (motif positions)
  std::size_t seed_begin = 0, seed_length = 0, seed_limit = 0;
};

// One motif as searched: P, where the motif lies in it, and per position the
// cost of each aligned base code (A C G T other) for the filter.
struct GappedMotif {
  std::string name;
  std::string pattern;            // P
  std::uint32_t guide_begin = 0;  // the motif's positions in P: [begin, end)
  std::uint32_t guide_end = 0;
  int edits = 0;  // e
  int gaps = 0;   // G'
  // Caps per edit kind (-1: none): mismatches, insertions (DNA bulges),
  // deletions (RNA bulges); the best alignment is chosen within them.
  int max_mismatches = -1, max_insertions = -1, max_deletions = -1;
  // The seed: P's positions [seed_begin, seed_end) may hold at most
  // seed_limit edits (a mismatch there, one left out, a base inserted
  // between two of them); seed_limit -1: no seed.
  int seed_begin = 0, seed_end = 0, seed_limit = -1;
  bool degenerate = false;
  std::vector<std::uint8_t> cost;     // 5 per position: 0 match, 1 mismatch, 2 never
  std::vector<std::uint8_t> cost_rc;  // the same for a raw byte code on the reverse strand
  // For the filter's byte lanes: per position the text bytes that pair with
  // it (four, repeated to fill), forward and on the reverse strand, and
  // whether it may mismatch.
  std::vector<std::uint8_t> accept, accept_rc;
  std::vector<std::uint8_t> may_mismatch;
  // The same bytes in text order (P, and its reverse complement), each byte
  // repeated in all eight lanes of a word: `ways` words per position (4 with
  // code sets, else 1).
  std::uint32_t ways = 1;
  std::vector<std::uint64_t> lanes, lanes_rc;
};

// Where a piece's key occurs: the motif, the strand, and the piece of P.
// With what the first test of a candidate needs, so that it reads nothing
// else: the triples of the rest of P (text order, see find_gapped) and where
// their bytes lie in GappedPlan::lanes.
struct GappedRef {
  std::uint32_t seed = 0;  // the piece's start in text order
  std::uint32_t span = 0;  // |P| + G' + 8: the bytes the triples may read past P's place
  std::int32_t pam = -1;   // the PAM's start in text order, -1: none
  std::uint8_t gaps = 0;   // G'
  std::uint8_t edits = 0;  // e
  std::uint8_t triples = 0;
  bool rc = false;
  std::array<std::uint8_t, 8> triple{};  // their starts in text order (motifs below 256)
  std::array<std::uint8_t, 8> code{};    // their 2-bit codes, 0xff: one has a code set
  std::uint32_t lanes = 0;               // the strand's lanes in GappedPlan::lanes
  std::uint32_t motif = 0;
  std::uint32_t start = 0;  // the piece is P[start, start + length)
  std::uint32_t length = 0;
  std::uint8_t ways = 1;
  std::uint32_t next = 0;  // the first ref of its key past those with its PAM place
  // Where the triples hold bases only and |P| + 2G' <= 32, the same bound
  // on 2-bit codes (see packed_triples_fit): P's codes in text order,
  // position a at place(a), and bit place(a) for each triple's start.
  std::uint64_t bases = 0, triple_starts = 0;
  bool packed = false;
};

// What the bound at the PAM's exact place (see find_gapped) reads of a
// ref of a GappedAnchors, so that a rejected candidate reads nothing else: P's
// bases in text order, 2-bit codes with position a at place(a); the motif
// positions it counts (plain bases outside the piece and the PAM) at bit
// place(a), between the piece and the PAM (`inner`) and beyond the piece
// (`outer`); the PAM places it may take (bit w + d: d bases from its place,
// w = GappedPlan::pam_gaps; d = 0 only for a piece beside the PAM).
// `bounded`: the bound applies (|P| + 2w <= 32).
struct GappedGate {
  std::uint64_t bases = 0, inner = 0, outer = 0;
  std::uint32_t seed = 0;
  std::uint8_t edits = 0, gaps = 0, pam_places = 0;
  bool pam_after = false, bounded = false;
};

// The pieces whose keys have `length` bases (a piece's first bases), by key:
// refs[begin[c] .. begin[c + 1]) for the key with 2-bit code c (first base
// highest).
struct GappedKeys {
  std::uint32_t length = 0;
  std::vector<std::uint32_t> begin;
  std::vector<GappedRef> refs;
  std::vector<GappedGate> gates;  // without a PAM: with refs[r] (see free_fit); none when
                                  // no gate bounds
};

// With a PAM and G' <= 3 for every motif, the search starts where the PAM
// occurs (an anchor): the PAM pairs one to one and no gap lies beside it,
// so every site holds it exactly, and P starts `pam` bases before it in text
// order. The motifs of one length and strand share a cut of the motif into n
// pieces (the PAM joined to the piece beside it). Each edit breaks at most
// one piece, so at least n - e lie unbroken in a site, each d bases off its
// place from the anchor with |d| no more than the gaps between it and the
// PAM (none beside it). A set is one piece at one shift (n = e + 1) or two
// at shifts that G' gaps allow together (n = e + 2): at each anchor each
// set's key (the bases of its pieces there) is looked up in a bit set of the
// motifs' keys, and the motifs holding it are tested from the set's first
// piece (its ref and gate). Where the motif cannot be cut so, the PAM alone
// is the one piece, and every anchor is tried.
//
// A slot is a piece at a shift: piece k at shift d is slot k * (2G' + 1) +
// G' + d; its key bases start `slot_at` bases after P's start in text order.
struct GappedSet {
  std::uint16_t first = 0, second = 0;  // slots; a set of one piece has second_mask 0
  std::uint8_t join = 0;                // the first slot's bases move up by this many bits
  std::uint8_t second_shift = 0;        // the second slot's bases kept move down this many
  std::int8_t shift = 0;                // d of the first slot
  std::uint32_t second_mask = 0;        // the second slot's bases in the key
  std::uint32_t bits = 0;               // its words of GappedAnchors::bits start here
  std::uint32_t piece = 0;              // the first slot's piece
};

struct GappedAnchors {
  bool rc = false;
  std::int32_t pam = 0;      // the PAM's start in P, text order
  std::uint32_t length = 0;  // |P|
  std::uint32_t pieces = 0;  // n
  int gaps = 0;              // G'
  std::vector<std::int32_t> slot_at;
  std::vector<std::uint32_t> slot_shift;    // a word of codes_at moved down by 1 and this many bits:
                                            // the slot's key bases (none: 63 bits)
  std::int32_t reach_lo = 0, reach_hi = 0;  // every slot's bases lie in [lo, hi) from P's start
  std::vector<GappedSet> sets;
  std::vector<std::uint64_t> bits;  // per set 4^bases bits (one word at least)
  std::vector<std::uint32_t> rank;  // per word of `bits`: the keys set in the words before
  // The members (motifs of the group) of the key of rank k: members[k], or
  // with its top bit set, several[i + 1 .. i + 1 + several[i]) for i its
  // other bits.
  std::vector<std::uint32_t> members, several;
  std::vector<GappedRef> refs;  // the pieces of the motifs, `pieces` a motif
  // A member's gate for piece k: shapes[k] with the member's bases, and
  // its inner and outer positions cut down to those it holds plain bases at.
  std::vector<GappedGate> shapes;
  std::vector<std::uint64_t> bases,
      plain;  // per member: its codes and plain positions (text_order)
};

// What build_gapped_search makes of the motifs, which find_gapped reads.
struct GappedPlan {
  std::vector<GappedMotif> motifs;     // in the caller's order
  std::vector<GappedKeys> keys;        // ascending key length
  std::vector<GappedAnchors> anchors;  // instead of keys, see GappedAnchors
  std::vector<std::uint32_t> every;    // motifs tried at every offset
  std::vector<std::uint64_t> lanes;    // every motif's lanes, then lanes_rc
  std::string pam;                     // the PAM's codes, forward and in text order on
  std::string pam_rc;                  //   the reverse strand (complemented, reversed)
  int pam_gaps = 0;                    // the largest G' of the motifs
  bool free_bound = false;             // some key gate is bounded, or some ref packed
  bool rc = false;
  std::size_t window = 0;  // the longest window, |P| + G'
};

// The best alignment of one motif with windows t[0, n), for every n from
// |P| - G' to |P| + G' that t holds; t is already on the site's strand.
struct GappedBest {
  std::uint32_t length = 0;  // n
  int edits = 0;
  int gaps = 0;
  std::string label;    // the edit groups
  std::string variant;  // P with the edits applied
};

namespace gapped_parts {

constexpr std::size_t kMaxExpansions = 256;  // keys one piece may stand for
constexpr std::uint8_t kNever = 2;           // cost of a pair that can never be

// Places of keys gathered before their refs are read (see keyed.cpp).
constexpr std::size_t kDue = 1024;

// Anchors handled together (see anchor_block).
constexpr std::size_t kAnchorBlock = 256;

// A key's entry in GappedAnchors::members that is no motif.
constexpr std::uint32_t kSeveral = 1u << 31;

// Byte lanes of a 64-bit word, one per diagonal of the band.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
constexpr int kMaxLaneGaps = 3;  // 2G + 1 lanes of 8
constexpr int kMaxLaneLimit = 60;
constexpr std::uint8_t kByLanes = 0xff;  // a triple with a code set, matched byte by byte

// ---- Working space.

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

// ---- Words of bytes and of codes.

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// High bit of each lane set where the lane is not zero.
inline std::uint64_t nonzero(std::uint64_t v) { return (((v & kLow7) + kLow7) | v) & kHigh; }

// High bit of each lane where the text byte pairs with text-order position p.
inline std::uint64_t pairs_at(const std::uint64_t* lanes, std::uint32_t ways, std::int64_t p,
                              std::uint64_t t) {
  const std::uint64_t* a = lanes + p * ways;
  std::uint64_t differs = nonzero(t ^ a[0]);
  for (std::uint32_t k = 1; k < ways; ++k) differs &= nonzero(t ^ a[k]);
  return ~differs & kHigh;
}

// Where position a (0 to 31) of a word of 2-bit codes lies: bits place(a)
// and place(a) + 1, the first position highest (scan/codes.h), so that a
// word moved up by 2s bits holds the codes from s positions on.
constexpr unsigned place(std::uint32_t a) { return 62 - 2 * a; }

// The bits of positions [0, n) of such a word (n <= 32).
constexpr std::uint64_t first_positions(std::uint32_t n) {
  return n == 0 ? 0 : ~std::uint64_t{0} << (64 - 2 * n);
}

// The 2-bit codes of text[from, from + 32) from the packed text, the first
// base highest.
inline std::uint64_t codes_at(const std::uint64_t* packed, std::size_t from) {
  const std::size_t i = from >> 5;
  const unsigned r = static_cast<unsigned>(from & 31);
  return (packed[i] << (2 * r)) | ((packed[i + 1] >> 1) >> (63 - 2 * r));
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

// ---- What is made from the motifs (build.cpp, anchors.cpp).

// P on a strand in text order, the first 32 positions, as the bounds read
// it: `codes` its 2-bit codes, position a at place(a) (another byte as some
// base); `plain` bit place(a) where position a holds A, C, G or T, the
// positions the gates count.
struct TextOrder {
  std::uint64_t codes = 0, plain = 0;
};
TextOrder text_order(const GappedMotif& motif, bool rc);

// Where the windows that a piece at text[q, ..) allows start (forward) or
// end (reverse): from `from`, `count` of them; P's first position always
// pairs, so a piece there allows one.
inline std::pair<std::int64_t, int> windows_of(const GappedPlan& search, const GappedRef& ref,
                                               std::int64_t q) {
  const GappedMotif& motif = search.motifs[ref.motif];
  const int shift = ref.start == 0 ? 0 : motif.gaps;
  const std::int64_t at = ref.rc ? q + ref.start + ref.length : q - ref.start;
  return {at - shift, 2 * shift + 1};
}

// The set a motif byte stands for in a piece; 0 when it cannot be looked up
// by base codes (a literal byte other than A, C, G, T).
BaseSet piece_set(const GappedMotif& motif, char c);

// The keys of bases at text-order positions `at` of P on a strand, the
// first of the list highest (scan/codes.h); false when they cannot be
// looked up or are more than kMaxExpansions.
bool position_keys(const GappedMotif& motif, bool rc, const std::vector<std::uint32_t>& at,
                   std::vector<std::uint32_t>& out);

// Piece k of a cut of the motif into `count` (see build_gapped_search): P's
// positions [start, start + length).
std::pair<std::uint32_t, std::uint32_t> cut_piece(const GappedMotif& motif, std::uint32_t count,
                                                  std::uint32_t k, bool by_guide, bool pam5);

// The ref of P[start, start + length) of motif `index` on a strand, its
// lanes in GappedPlan::lanes from `lanes` (the forward ones).
GappedRef make_ref(const GappedMotif& motif, std::uint32_t index, std::uint32_t start,
                   std::uint32_t length, bool rc, const GappedSettings& settings,
                   std::size_t lanes);

// The shape of the bound at the PAM's exact place for a piece of the motifs
// of P's length `m` with a PAM of `pam_size` bases, under the search's
// largest G' `w` (at most 3); see anchors.cpp.
GappedGate gate_shape(const GappedRef& ref, std::uint32_t m, std::size_t pam_size, int w);

// The anchored groups of a search with a PAM and G' <= 3 (anchors.cpp).
void build_anchors(GappedPlan& search, const GappedSettings& settings,
                   const std::vector<std::size_t>& lanes_of);

// ---- The alignment (align.cpp).

// A piece of the motif (possibly empty, at P's start) lies at text[q, q +
// length) on the ref's strand, its first `checked` bytes known to pair:
// whether it is exact and the banded bounds beside it leave a site.
bool passes(const GappedPlan& search, const GappedRef& ref, std::string_view text, std::int64_t q,
            std::uint32_t checked, Scratch& s);

// Aligns the motif with the windows from text[o] (forward), or those ending
// at text[o] (reverse), on that strand: every length, each with its best.
void align_at(const GappedPlan& search, std::uint32_t motif_index, bool rc, std::string_view text,
              std::int64_t base, std::int64_t o, Scratch& s, std::vector<LabelledHit>& hits);

// A piece at text[q, ..): filter, then align every window it allows.
void candidate(const GappedPlan& search, const GappedRef& ref, std::string_view text,
               std::int64_t base, std::int64_t q, std::uint32_t checked, Scratch& s,
               std::vector<LabelledHit>& hits);

// The best alignment of one motif with windows t[0, n), for every n from
// |P| - G' to |P| + G' that t holds; t is already on the site's strand.
void best_alignments(const GappedMotif& motif, std::string_view t, std::vector<GappedBest>& out);

// ---- The text's forms (text.cpp).

// The text's 2-bit codes, 32 to a word, the first base highest, eight bytes
// a step; `packed` holds text.size() / 32 + 2 words, zero.
void pack_text(std::string_view text, std::uint64_t* packed);

// The text's bit planes: plane b at planes[b * words ..] has bit p set where
// text[p] is the base of 2-bit code b. 64 bytes a step, eight at a time.
void text_planes(std::string_view text, std::uint64_t* planes, std::size_t words);

// Where the PAM occurs on each strand, from the planes of text_planes: bit
// 64 + i of planes 4 (forward) and 5 (reverse) for the PAM at text[i].
void pam_planes(const GappedPlan& search, std::uint64_t* planes, std::size_t words);

// ---- The finding strategies, with the bounds counted as lanes_set<Hw>:
// `portable` on every machine, `popcnt` (x86 alone) built for the CPU's
// population count.

#if defined(__x86_64__) || defined(__i386__)
#define ORTANIK_GAPPED_POPCNT 1
#define ORTANIK_TARGET_POPCNT __attribute__((target("popcnt")))
#endif

// Anchored on the PAM (anchored.cpp): the sites of the anchored groups.
void find_anchored_portable(const GappedPlan& search, std::string_view text, std::int64_t base,
                            Scratch& s, std::vector<LabelledHit>& hits);
// Keyed (keyed.cpp): the sites of the keyed groups, then of the motifs tried
// at every offset.
void find_keyed_portable(const GappedPlan& search, std::string_view text, std::int64_t base,
                         Scratch& s, std::vector<LabelledHit>& hits);
#ifdef ORTANIK_GAPPED_POPCNT
void find_anchored_popcnt(const GappedPlan& search, std::string_view text, std::int64_t base,
                          Scratch& s, std::vector<LabelledHit>& hits);
void find_keyed_popcnt(const GappedPlan& search, std::string_view text, std::int64_t base,
                       Scratch& s, std::vector<LabelledHit>& hits);
#endif
void find_every(const GappedPlan& search, std::string_view text, std::int64_t base, Scratch& s,
                std::vector<LabelledHit>& hits);

}  // namespace gapped_parts

#endif
