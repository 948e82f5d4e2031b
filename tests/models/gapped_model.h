// tests/models/gapped_model.h - the plain model of sites with gaps, the oracle
// of the gapped search: for every window of every allowed length on each
// strand, every alignment within the budget is enumerated and the best one is
// picked by (edits, gaps, label bytes). Slow on purpose; small inputs only.
#ifndef ORTANIK_TESTS_MODELS_GAPPED_MODEL_H
#define ORTANIK_TESTS_MODELS_GAPPED_MODEL_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "motif/iupac.h"
#include "motif/motif.h"
#include "scan/labelled.h"

struct GappedModel {
  std::vector<std::string> names;
  std::vector<std::string> motifs;  // as given, without the PAM
  int budget = 0;
  bool rc = false;
  int gaps = 1;
  bool degenerate = false;
  std::string pam;
  bool pam5 = false;
  // Caps per edit kind, -1 for none: mismatches, extra site bases (DNA
  // bulges), motif positions left out (RNA bulges).
  int max_mismatches = -1, max_dna = -1, max_rna = -1;
  // --seed N:K with a PAM: at most K edits among the N motif positions next
  // to it (a mismatch there, one left out, a base inserted between two).
  bool seeded = false;
  int seed_length = 0, seed_limit = 0;
};

namespace gapped_model {

inline bool acgt(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

struct Alignment {
  int edits = 0;
  int gaps = 0;
  int mismatches = 0, dna = 0, rna = 0, seed = 0;
  std::string label, variant;
};

struct Walk {
  std::string p;  // the pattern
  std::string_view t;
  int first = 0, last = 0;  // the motif's first and last positions in p (0-based)
  int budget = 0, gaps = 0;
  int max_mismatches = -1, max_dna = -1, max_rna = -1;
  int seed_begin = 0, seed_end = 0, seed_limit = -1;  // P positions, 0-based
  bool degenerate = false;
  bool found = false;
  Alignment best;

  bool pairs(char code, char byte) const {
    if (!degenerate) return code == byte;
    return (kIupacSet[static_cast<unsigned char>(code)] &
            kSequenceBase[static_cast<unsigned char>(byte)]) != 0;
  }
  bool in_motif(int i) const { return i >= first && i <= last; }
  bool in_seed(int i) const { return i >= seed_begin && i < seed_end; }

  // Every alignment of p[i..] with t[j..], given what came before.
  void go(std::size_t i, std::size_t j, Alignment& a) {
    if (a.edits > budget || a.gaps > gaps) return;
    if ((max_mismatches >= 0 && a.mismatches > max_mismatches) ||
        (max_dna >= 0 && a.dna > max_dna) || (max_rna >= 0 && a.rna > max_rna) ||
        (seed_limit >= 0 && a.seed > seed_limit))
      return;
    if (i == p.size() && j == t.size()) {
      if (!found ||
          std::tie(a.edits, a.gaps, a.label) < std::tie(best.edits, best.gaps, best.label)) {
        best = a;
        found = true;
      }
      return;
    }
    const Alignment saved = a;
    if (i < p.size() && j < t.size()) {
      if (pairs(p[i], t[j])) {
        a.variant.push_back(p[i]);
        go(i + 1, j + 1, a);
        a = saved;
      } else if (in_motif(static_cast<int>(i)) && acgt(t[j])) {
        ++a.edits;
        ++a.mismatches;
        a.seed += in_seed(static_cast<int>(i));
        a.label += "," + std::string(1, p[i]) + std::to_string(i + 1) + std::string(1, t[j]);
        a.variant.push_back(t[j]);
        go(i + 1, j + 1, a);
        a = saved;
      }
    }
    // p[i] left out: never the motif's first or last position.
    if (i < p.size() && static_cast<int>(i) > first && static_cast<int>(i) < last) {
      ++a.edits;
      ++a.gaps;
      ++a.rna;
      a.seed += in_seed(static_cast<int>(i));
      a.label += "," + std::string(1, p[i]) + std::to_string(i + 1) + "-";
      go(i + 1, j, a);
      a = saved;
    }
    // t[j] left unpaired, between motif positions i and i + 1 (1-based).
    if (j < t.size() && i >= 1 && in_motif(static_cast<int>(i) - 1) &&
        in_motif(static_cast<int>(i)) && acgt(t[j])) {
      ++a.edits;
      ++a.gaps;
      ++a.dna;
      a.seed += in_seed(static_cast<int>(i) - 1) && in_seed(static_cast<int>(i));
      a.label += ",-" + std::to_string(i) + std::string(1, t[j]);
      a.variant.push_back(t[j]);
      go(i, j + 1, a);
      a = saved;
    }
  }
};

}  // namespace gapped_model

// Every site of `text` (record offsets from `base`), ordered by labelled_before.
inline std::vector<LabelledHit> gapped_model_sites(const GappedModel& model, std::string_view text,
                                                   std::int64_t base = 0) {
  std::vector<LabelledHit> sites;
  const bool degenerate = model.degenerate || !model.pam.empty();
  for (std::size_t index = 0; index < model.motifs.size(); ++index) {
    const std::string& motif = model.motifs[index];
    const std::string p = model.pam5 ? model.pam + motif : motif + model.pam;
    if (p.empty()) continue;
    const int length = static_cast<int>(motif.size());
    int budget = model.budget < 0 ? 1 : model.budget;
    if (budget > length) budget = length;
    const int gaps = std::min(model.gaps, budget);
    const int first = model.pam5 ? static_cast<int>(model.pam.size()) : 0;
    for (std::size_t o = 0; o < text.size(); ++o) {
      for (int n = static_cast<int>(p.size()) - gaps; n <= static_cast<int>(p.size()) + gaps; ++n) {
        if (n < 0 || o + static_cast<std::size_t>(n) > text.size()) continue;
        const std::string window(text.substr(o, static_cast<std::size_t>(n)));
        for (int strand = 0; strand < (model.rc ? 2 : 1); ++strand) {
          const std::string t = strand == 0 ? window : reverseComplement(window);
          gapped_model::Walk walk;
          walk.p = p;
          walk.t = t;
          walk.first = first;
          walk.last = first + length - 1;
          walk.budget = budget;
          walk.gaps = gaps;
          walk.degenerate = degenerate;
          walk.max_mismatches = model.max_mismatches;
          walk.max_dna = model.max_dna;
          walk.max_rna = model.max_rna;
          if (model.seeded) {
            const int seed = std::min(model.seed_length, length);
            walk.seed_begin = first + (model.pam5 ? 0 : length - seed);
            walk.seed_end = walk.seed_begin + seed;
            walk.seed_limit = model.seed_limit;
          }
          gapped_model::Alignment a;
          walk.go(0, 0, a);
          if (!walk.found) continue;
          LabelledHit hit;
          hit.offset = base + static_cast<std::int64_t>(o);
          hit.length = static_cast<std::uint32_t>(n);
          hit.motif = static_cast<std::uint32_t>(index);
          hit.edits = static_cast<std::uint32_t>(walk.best.edits);
          hit.rc = strand == 1;
          hit.id = model.names[index] + "," + walk.best.variant + walk.best.label +
                   (strand == 1 ? ",rc" : "");
          hit.window = window;
          sites.push_back(hit);
        }
      }
    }
  }
  std::sort(sites.begin(), sites.end(), labelled_before);
  return sites;
}

#endif
