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
// them, alone or in pairs; the PAM's exact place then bounds the edits
// from 2-bit codes (GappedAnchors and GappedGate in gapped_parts.h say
// how). Otherwise the key comes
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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/labelled.h"
#include "scan/settings.h"

// How the groups anchored on the PAM cut their motifs: by the cost estimate,
// or, for tests, one piece more than the edits, two more (pairs), or the PAM
// alone. A cut a motif cannot take falls to the next of these.
enum class AnchorCut { automatic, single, pairs, pam };

struct GappedPlan;  // what is built from the motifs (scan/gapped/gapped_parts.h)

struct GappedSearch {
  std::shared_ptr<const GappedPlan> plan;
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
// Of the settings it takes the budget, the strands, the gaps G (at least 1),
// whether the motif bytes are IUPAC codes (upper case) and the PAM:
// codes.pam joined to every motif (at the 5' end with codes.pam5), which
// implies codes.
GappedSearch build_gapped_search(const std::vector<std::string>& names,
                                 const std::vector<std::string>& sequences,
                                 const SearchSettings& settings,
                                 AnchorCut cut = AnchorCut::automatic);

// What build_gapped_search(names, sequences, settings) holds, in bytes,
// from the motifs' count, names and lengths, the PAM's length, the budget
// and the gaps alone, before anything is built: per motif and strand its
// anchors, which grow with the length, the budget and the gaps. An
// over-estimate, measured on this build: 200 k random 20-base motifs with
// -g 1 hold 0.67 GB at budget 2 and 0.82 GB at budget 4 at their peak; the
// estimates are 0.8 and 1.25 GB.
std::uint64_t estimate_gapped_search_bytes(const std::vector<std::string>& names,
                                           const std::vector<std::string>& sequences,
                                           const SearchSettings& settings);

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
