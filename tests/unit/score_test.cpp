// Scores of single sites against values computed by hand from the tables in
// data/, the specificity of a guide, and faults in a table's text.
#include "search/scores.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Positions 1..20: G A C G C A T A A A G A T G A G A C G C.
const std::string kGuide = "GACGCATAAAGATGAGACGC";

// The guide with the bases at the given 1-based positions replaced.
std::string with(std::initializer_list<std::pair<int, char>> changes) {
  std::string site = kGuide;
  for (const auto& [position, base] : changes) site[position - 1] = base;
  return site;
}

struct ScoreCase {
  const char* what;
  std::string site;
  std::string pam;
  double cfd;
  double mit;
};

TEST(ScoreSite, HandComputedFromTheTables) {
  const ScoreCase cases[] = {
      {"exact, NGG", kGuide, "AGG", 1.0, 100.0},
      {"exact, NAG: the PAM factor of AG", kGuide, "TAG", 0.259259259, 100.0},
      // guide G facing site A: target base T; MIT weight 0 at position 1
      {"position 1 G>A", with({{1, 'A'}}), "CGG", 0.9, 100.0},
      // guide U facing site C: target G; MIT 100 x (1 - 0.317)
      {"position 7 T>C", with({{7, 'C'}}), "GGG", 0.6875, 68.3},
      // guide G facing site C: target G; MIT 100 x (1 - 0.851)
      {"position 14 G>C", with({{14, 'C'}}), "TGG", 0.428571429, 14.9},
      // guide C facing site T: target A; MIT 100 x (1 - 0.583)
      {"position 20 C>T", with({{20, 'T'}}), "AGG", 0.3, 41.7},
      {"position 20 C>T with NAG", with({{20, 'T'}}), "AAG", 0.3 * 0.259259259, 41.7},
      // MIT: d = 19, D = 1 / (4 x 0 / 19 + 1) = 1; 100 x 1 x 0.417 x 1 / 2^2
      {"positions 1 and 20", with({{1, 'A'}, {20, 'T'}}), "AGG", 0.9 * 0.3, 10.425},
      // MIT: d = (14 - 10) / 2 = 2, D = 1 / (4 x 17 / 19 + 1) = 19 / 87;
      // 100 x 0.921 x 0.492 x 0.149 x 19 / 87 / 3^2
      {"positions 10, 12 and 14", with({{10, 'C'}, {12, 'C'}, {14, 'C'}}), "AGG",
       0.333333333 * 0.263157895 * 0.428571429, 100 * 0.921 * 0.492 * 0.149 * 19.0 / 87.0 / 9.0},
      // The same three with a GA PAM: 0.069444444 more.
      {"positions 10, 12 and 14, NGA", with({{10, 'C'}, {12, 'C'}, {14, 'C'}}), "AGA",
       0.333333333 * 0.263157895 * 0.428571429 * 0.069444444, 0.16383354942528738},
  };
  for (const ScoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SiteScores s = score_site(score_tables(), kGuide, c.site, c.pam);
    ASSERT_TRUE(s.scored);
    EXPECT_NEAR(s.cfd, c.cfd, 1e-9);
    EXPECT_NEAR(s.mit, c.mit, 1e-9);
  }
}

TEST(ScoreSite, OnlyTwentyBasesWithAThreeBasePam) {
  const std::string short_guide = kGuide.substr(1);
  EXPECT_FALSE(score_site(score_tables(), short_guide, short_guide, "AGG").scored);
  EXPECT_FALSE(score_site(score_tables(), kGuide, kGuide, "GG").scored);
  EXPECT_FALSE(score_site(score_tables(), kGuide, kGuide, "TTTG").scored);
  EXPECT_FALSE(score_site(score_tables(), kGuide, with({{5, 'N'}}), "AGG").scored);
  EXPECT_FALSE(score_site(score_tables(), kGuide, kGuide, "NGG").scored);
  EXPECT_FALSE(score_site(score_tables(), with({{3, 'R'}}), kGuide, "AGG").scored);
}

TEST(Specificity, SumsLessTheBestExactSite) {
  const SiteScores on_target{true, 1.0, 100.0};
  const SiteScores nag_exact{true, 0.259259259, 100.0};
  const SiteScores off_target{true, 0.3, 41.7};
  {
    SCOPED_TRACE("only the on-target");
    Specificity s;
    add_site(s, on_target, true);
    EXPECT_DOUBLE_EQ(mit_specificity(s), 100.0);
    EXPECT_DOUBLE_EQ(cfd_specificity(s), 100.0);
  }
  {
    SCOPED_TRACE("no site at all");
    const Specificity s;
    EXPECT_DOUBLE_EQ(mit_specificity(s), 100.0);
    EXPECT_DOUBLE_EQ(cfd_specificity(s), 100.0);
  }
  {
    SCOPED_TRACE("on-target and one off-target");
    Specificity s;
    add_site(s, off_target, false);
    add_site(s, on_target, true);
    EXPECT_NEAR(mit_specificity(s), 10000.0 / 141.7, 1e-9);
    EXPECT_NEAR(cfd_specificity(s), 100.0 / 1.3, 1e-9);
  }
  {
    SCOPED_TRACE("no exact site: every site counts");
    Specificity s;
    add_site(s, off_target, false);
    EXPECT_NEAR(mit_specificity(s), 10000.0 / 141.7, 1e-9);
    EXPECT_NEAR(cfd_specificity(s), 100.0 / 1.3, 1e-9);
  }
  {
    SCOPED_TRACE("two exact sites: the NAG one, scoring less, is an off-target");
    Specificity s;
    add_site(s, nag_exact, true);
    add_site(s, on_target, true);
    EXPECT_NEAR(mit_specificity(s), 10000.0 / 200.0, 1e-9);
    EXPECT_NEAR(cfd_specificity(s), 100.0 / 1.259259259, 1e-9);
  }
  {
    SCOPED_TRACE("unscored sites are left out");
    Specificity s;
    add_site(s, on_target, true);
    add_site(s, SiteScores{}, false);
    EXPECT_DOUBLE_EQ(cfd_specificity(s), 100.0);
  }
}

TEST(ScoreText, SixDecimals) {
  EXPECT_EQ(score_text(1.0), "1.000000");
  EXPECT_EQ(score_text(100.0), "100.000000");
  EXPECT_EQ(score_text(0.259259259), "0.259259");
  EXPECT_EQ(score_text(0.0), "0.000000");
}

// Complete tables of one score each, to break one line at a time.
std::string mismatch_table() {
  std::string text = "guide_base\ttarget_strand_base\tposition\tscore\n";
  for (const char* g : {"A", "C", "G", "U"})
    for (const char* t : {"A", "C", "G", "T"}) {
      if (std::string(g) + t == "AT" || std::string(g) + t == "CG" ||
          std::string(g) + t == "GC" || std::string(g) + t == "UA")
        continue;
      for (int p = 1; p <= 20; ++p)
        text += std::string(g) + "\t" + t + "\t" + std::to_string(p) + "\t0.5\n";
    }
  return text;
}
std::string pam_table() {
  std::string text = "pam_bases_2_3\tscore\n";
  for (const char a : {'A', 'C', 'G', 'T'})
    for (const char b : {'A', 'C', 'G', 'T'}) text += std::string{a, b} + "\t0.25\n";
  return text;
}
std::string weight_table() {
  std::string text = "position\tweight\n";
  for (int p = 1; p <= 20; ++p) text += std::to_string(p) + "\t0.1\n";
  return text;
}

TEST(ReadScoreTables, CompleteTablesRead) {
  const ScoreTables t = read_score_tables(mismatch_table(), pam_table(), weight_table());
  EXPECT_DOUBLE_EQ(t.cfd_mismatch[0][0][0], 0.5);
  EXPECT_DOUBLE_EQ(t.cfd_mismatch[0][0][3], 1.0);  // A pairs with T
  EXPECT_DOUBLE_EQ(t.cfd_pam[2][2], 0.25);
  EXPECT_DOUBLE_EQ(t.mit_weight[19], 0.1);
}

TEST(ReadScoreTables, FaultsNamed) {
  const std::string m = mismatch_table(), p = pam_table(), w = weight_table();
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Fault {
    std::string mismatch, pam, weight, message;
  };
  const Fault faults[] = {
      {replaced(m, "A\tA\t1\t0.5", "A\tA\t1\tx"), p, w,
       "score table 'cfd-mismatch-scores' line 2: 'x' is no score"},
      {replaced(m, "A\tA\t1\t0.5\n", ""), p, w,
       "score table 'cfd-mismatch-scores': no score for position 1"},
      {replaced(m, "A\tA\t2\t", "A\tA\t1\t"), p, w,
       "score table 'cfd-mismatch-scores' line 3: given twice"},
      {replaced(m, "A\tA\t1\t0.5", "A\tT\t1\t0.5"), p, w,
       "score table 'cfd-mismatch-scores' line 2: guide and target bases pair"},
      {replaced(m, "A\tA\t1\t0.5", "A\tA\t21\t0.5"), p, w,
       "score table 'cfd-mismatch-scores' line 2: bad position '21'"},
      {m, replaced(p, "AA\t", "AN\t"), w, "score table 'cfd-pam-scores' line 2: bad bases 'AN'"},
      {m, replaced(p, "AA\t0.25\n", ""), w,
       "score table 'cfd-pam-scores': a pair of bases has no score"},
      {m, p, replaced(w, "1\t0.1", "1\t0.1\t2"),
       "score table 'mit-position-weights' line 2: expected 2 fields"},
      {m, p, replaced(w, "1\t0.1", "1\t-0.1"),
       "score table 'mit-position-weights' line 2: '-0.1' is no score"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.message);
    try {
      read_score_tables(f.mismatch, f.pam, f.weight);
      ADD_FAILURE() << "no fault";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), f.message);
    }
  }
}

}  // namespace
