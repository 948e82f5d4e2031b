// scan/gapped/gapped.h - sites with gaps: each motif aligned to windows of
// every length from |P| - G to |P| + G, within the budget of edits.
//
// P is the motif with its PAM joined (3' or 5'); L is the motif's length,
// e = min(budget, L) (1 for a negative budget) and G' = min(G, e). An
// alignment pairs P's positions in order with window bytes; its edits are
// mismatches (a pair whose byte is not the motif's), deletions (a motif
// position left out) and insertions (a window byte left unpaired). Gaps lie
// strictly inside the motif: the first and last motif positions are paired,
// and PAM positions pair one to one and never mismatch. Bytes: a pair matches
// when the window byte equals the motif byte (with `degenerate`, when it is
// A, C, G or T in the code's set); otherwise the window byte must be A, C, G
// or T and counts as a mismatch. An inserted byte is A, C, G or T.
//
// A window and strand is a site when an alignment has at most e edits, at
// most G' of them gaps. On the reverse strand the window's reverse complement
// (complement() of motif/motif.h) is aligned. The best alignment is the one
// with the fewest edits, then the fewest gaps, then the label (the edit
// groups below, joined) that sorts first as bytes. Its id is the name, ",",
// the variant (P with the edits applied, on the site's strand), the groups in
// motif-position order and ",rc" on the reverse strand. Groups, positions
// 1-based over P: a mismatch ",<old><pos><new>", a deletion ",<old><pos>-",
// an insertion of b between pos and pos + 1 ",-<pos><b>" (after the mismatch
// or deletion at pos; several in window order). With no gap this is the id
// of the substitution search.
//
// Candidates come from e + 1 exact pieces (of P; with a PAM, of the motif,
// the PAM joined to the piece beside it): one of them occurs unbroken in
// every site, shifted by at most G' from its place. Pieces are looked up by
// the 2-bit codes of their first bases (code sets expanded). With a PAM and
// G' <= 3 the PAM comes first: its occurrences are found on bit planes of
// the text, and from each the pieces are looked up where G' gaps may put
// them, alone or in pairs (see GappedAnchors); the PAM's exact place then
// bounds the edits from 2-bit codes (see GappedGate). Otherwise the key comes
// first, and the PAM within G' of its place is checked after it; with G' = 1
// and no PAM the same kind of bound follows. A candidate is then tested,
// cheapest first: triples of the rest of P (not after the PAM's bound, which
// leaves them little), more than e of them found nowhere within G' of their
// places reject it; banded edit distances from the piece outwards within e.
// What remains is aligned exactly by a banded table over (motif position,
// window byte, gaps). Motifs whose pieces cannot be looked up are tried at
// every offset (with a PAM, at every place of the PAM). Empty patterns are
// not searched here.
#ifndef ORTANIK_SCAN_GAPPED_GAPPED_H
#define ORTANIK_SCAN_GAPPED_GAPPED_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/labelled.h"

// How the anchored groups (see GappedAnchors) cut their motifs: by the cost
// estimate, or, for tests, one piece more than the edits, two more (pairs),
// or the PAM alone. A cut a motif cannot take falls to the next of these.
enum class AnchorCut { automatic, single, pairs, pam };

struct GappedSettings {
  int budget = 0;
  bool rc = false;
  int gaps = 1;             // G, at least 1
  bool degenerate = false;  // motif bytes are IUPAC codes (upper case)
  std::string pam;          // codes joined to every motif; implies degenerate
  bool pam5 = false;        // the PAM goes at the 5' end
  AnchorCut cut = AnchorCut::automatic;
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
// their bytes lie in GappedSearch::lanes.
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
  std::uint32_t lanes = 0;               // the strand's lanes in GappedSearch::lanes
  std::uint32_t motif = 0;
  std::uint32_t start = 0;  // the piece is P[start, start + length)
  std::uint32_t length = 0;
  std::uint8_t ways = 1;
  std::uint32_t next = 0;  // the first ref of its key past those with its PAM place
  // Where the triples hold bases only and |P| + 2G' <= 32, the same bound
  // on 2-bit codes (see packed_triples_fit): P's codes in text order,
  // position a at bits 2a and 2a + 1, and bit 2a for each triple's start.
  std::uint64_t bases = 0, triple_starts = 0;
  bool packed = false;
};

// What the bound at the PAM's exact place (see find_gapped) reads of a
// ref of a GappedAnchors, so that a rejected candidate reads nothing else: P's
// bases in text order, 2-bit codes with position a at bits 2a and 2a + 1;
// the motif positions it counts (plain bases outside the piece and the PAM)
// at bit 2a, between the piece and the PAM (`inner`) and beyond the piece
// (`outer`); the PAM places it may take (bit w + d: d bases from its place,
// w = GappedSearch::pam_gaps; d = 0 only for a piece beside the PAM).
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
  std::uint8_t join = 0;                // the second slot's bases move up by this many bits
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
  std::vector<std::uint32_t> slot_mask;     // the slot's key bases, 2-bit codes, first base lowest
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

struct GappedSearch {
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

  std::size_t longest() const { return window; }
  void find(std::string_view text, std::int64_t base, std::vector<LabelledHit>& hits) const;
  std::int64_t hit_start(const LabelledHit& hit) const { return hit.offset; }
  std::int64_t hit_end(const LabelledHit& hit) const {
    return hit.offset + static_cast<std::int64_t>(hit.length);
  }
};

// Built once from the motifs (names and sequences in order, same size).
GappedSearch build_gapped_search(const std::vector<std::string>& names,
                                 const std::vector<std::string>& sequences,
                                 const GappedSettings& settings);

// The best alignment of one motif with windows t[0, n), for every n from
// |P| - G' to |P| + G' that t holds; t is already on the site's strand.
struct GappedBest {
  std::uint32_t length = 0;  // n
  int edits = 0;
  int gaps = 0;
  std::string label;    // the edit groups
  std::string variant;  // P with the edits applied
};
void best_alignments(const GappedMotif& motif, std::string_view t, std::vector<GappedBest>& out);

// Which code counts the positions of the bounds before the alignments:
// `automatic` takes the CPU's population count when it has one (checked once,
// at run time); `portable` forces the plain C++ count that every machine
// runs, so that tests cover it on any CPU. The sites are the same.
enum class GappedKernel { automatic, portable };
void set_gapped_kernel(GappedKernel kernel);
// "popcnt" or "portable": the count that find_gapped takes now for a search
// with such bounds (those with a PAM, or with G' = 1).
const char* gapped_kernel_name();

// Appends to `hits` the sites in `text` (offsets from `base`), ordered by
// offset, then length, motif and strand; each window and strand once.
void find_gapped(const GappedSearch& search, std::string_view text, std::int64_t base,
                 std::vector<LabelledHit>& hits);

inline void GappedSearch::find(std::string_view text, std::int64_t base,
                               std::vector<LabelledHit>& hits) const {
  find_gapped(*this, text, base, hits);
}

#endif
