// motif/motif.h - the variant table: every motif as written, every sequence
// within the mismatch budget of it, and on request their reverse complements.
#ifndef ORTANIK_MOTIF_MOTIF_H
#define ORTANIK_MOTIF_MOTIF_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

using MotifTable = std::map<std::string, std::string>;    // motif name -> sequence
using VariantTable = std::map<std::string, std::string>;  // variant id -> variant sequence
using Alphabet = std::set<char>;                          // replacement characters, ascending

// Per-motif working tables of the expander, keyed by variant sequence. They are
// internal to one motif's expansion and only looked up, so they are hashed.
using LabelTable = std::unordered_map<std::string, std::string>;  // -> mismatch label
using LevelTable = std::unordered_map<std::string, int>;          // -> budget it was written at

// Builds the variant table. Ids are "name,variant" followed by the variant's
// mismatch label (one ",<old><pos><new>" group per substituted position, 1-based)
// and, for reverse-complement entries, ",rc"; those entries keep the forward
// sequence in their id and map to its reverse complement. A budget above a
// motif's length is used as that length: it would add no entries, only work.
VariantTable ExpandMotifs(const MotifTable& motifs, int budget, bool rc, Alphabet alphabet);

// Where a variant-table entry comes from: the motif that wrote it last (its
// place in the motif table's order), its strand, and the number of
// substitution groups in its mismatch label.
struct VariantOrigin {
  std::uint32_t motif = 0;
  std::uint32_t groups = 0;
  bool rc = false;
};
using VariantOrigins = std::map<std::string, VariantOrigin>;  // variant id -> origin

// The same table, with the origin of each of its entries in `origins`
// (replaced; the same keys as the table).
VariantTable ExpandMotifs(const MotifTable& motifs, int budget, bool rc, Alphabet alphabet,
                          VariantOrigins& origins);

// The substitution groups in a mismatch label, each ",<old><position><new>"
// with a decimal position: read for an alphabet without digits.
std::uint32_t label_groups(const std::string& label);

// Registers `seq` (empty label, level = budget) unless it is already a key, then,
// for a budget other than 0, adds every sequence within the budget by a
// depth-first walk of single substitutions. A variant is written again, and
// walked on from again, only when reached with a higher budget than before;
// a negative budget walks one level, like a budget of 1, at level `budget`.
void mismatches(LabelTable& labels, LevelTable& levels, std::string seq, int budget,
                Alphabet alphabet);

// The number of forward entries `mismatches` leaves for `seq` with `budget`:
// sum over d <= budget of the ways to substitute d positions, 3 ways at an
// A, C, G or T and 4 at any other byte. Saturates at `cap`.
std::uint64_t neighbourhood_size(const std::string& seq, int budget, std::uint64_t cap);

// A<->T, C<->G, R<->Y, K<->M, B<->V, D<->H, and the same in lower case;
// S, W, N (s, w, n) and every other byte map to themselves. Its own inverse,
// so reverseComplement(reverseComplement(s)) == s for every s.
char complement(char c);
std::string reverseComplement(std::string seq);
std::string int2str(int n);

#endif
