// search/scores.h - off-target scores of a CRISPR site and a guide's
// specificity: CFD (Doench et al. 2016) and MIT (Hsu et al. 2013), from the
// published tables that data/ carries (embedded at build time).
//
// A score applies to a guide of kScoredGuide bases with a 3' PAM of
// kScoredPam bases, at a site without a gap. Positions count from the guide's
// 5' end: 1 is the base farthest from the PAM, 20 the base next to it.
#ifndef ORTANIK_SEARCH_SCORES_H
#define ORTANIK_SEARCH_SCORES_H

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t kScoredGuide = 20;
constexpr std::size_t kScoredPam = 3;

struct ScoreTables {
  // cfd_mismatch[position - 1][guide base][target-strand base], bases A C G T
  // as 0 .. 3 (the guide's U as T); 1 where guide and target pair.
  std::array<std::array<std::array<double, 4>, 4>, kScoredGuide> cfd_mismatch{};
  // cfd_pam[2nd base][3rd base] of the PAM as read on the guide's strand.
  std::array<std::array<double, 4>, 4> cfd_pam{};
  // mit_weight[position - 1].
  std::array<double, kScoredGuide> mit_weight{};
};

// Reads the three tables from their tab-separated texts (a header line, then
// `guide_base target_strand_base position score`, `pam_bases_2_3 score` and
// `position weight`). Every mismatch kind at every position, every pair of
// PAM bases and every position must be given once. Throws std::runtime_error
// "score table '<name>' line <n>: <reason>" otherwise (without the line
// for an entry that is missing).
ScoreTables read_score_tables(std::string_view cfd_mismatch, std::string_view cfd_pam,
                              std::string_view mit_weights);

// The tables embedded from data/, read on first use.
const ScoreTables& score_tables();

// 0 .. 3 for A C G T, -1 for any other byte.
int base_index(char base);

// The scores of one site: `guide` the guide's bases, `site` the site's bases
// as read on the guide's strand (same length), `pam` the site's PAM bases as
// read there. scored is false, and both scores 0, unless guide and site have
// kScoredGuide bases, the PAM kScoredPam, all of them A, C, G or T.
struct SiteScores {
  bool scored = false;
  double cfd = 0;
  double mit = 0;
};
SiteScores score_site(const ScoreTables& tables, std::string_view guide, std::string_view site,
                      std::string_view pam);

// A guide's specificity, from the scores of its sites added one by one.
// `exact`: the site has no edit (a candidate for the on-target).
struct Specificity {
  double mit_sum = 0;
  double cfd_sum = 0;
  bool has_exact = false;
  double best_exact_cfd = 0;
  double best_exact_mit = 0;
};
void add_site(Specificity& specificity, const SiteScores& scores, bool exact);
// MIT 100 × 100 / (100 + S) and CFD 100 / (1 + S'), S and S' the sums less
// the best-scoring exact site (by CFD, then MIT) when there is one.
double mit_specificity(const Specificity& specificity);
double cfd_specificity(const Specificity& specificity);

// A score or a specificity as written in the table and the summary: fixed,
// six decimals ("1.000000", "100.000000").
std::string score_text(double value);

#endif
