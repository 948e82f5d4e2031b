// Motifs in IUPAC codes: reading them, their messages, the seed's place, the
// budget over the motif, the variant count and the name pair refused.
#include "motif/degenerate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scan/degenerate/degenerate.h"

namespace {

// read_codes rewrites its argument in place and returns the error text, so success is an empty
// return and the result is read from the string passed in. An empty motif is accepted and stays
// empty.
TEST(ReadCodes, UpperCasesReadsUAsTAndAcceptsEveryCode) {
  struct Case {
    std::string given, read;
  };
  const Case cases[] = {
      {"ACGTRYSWKMBDHVN", "ACGTRYSWKMBDHVN"},
      {"acgtryswkmbdhvn", "ACGTRYSWKMBDHVN"},
      {"UuAc", "TTAC"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string codes = c.given;
    EXPECT_EQ(read_codes(codes), "") << c.given;
    EXPECT_EQ(codes, c.read) << c.given;
  }
}

// Positions count from 1. The byte is quoted after upper-casing, while a PAM is quoted as it was
// given: "ngx" is named 'ngx' but its fault is 'X' at position 3.
TEST(ReadCodes, NamesTheFirstByteThatIsNoCode) {
  struct Case {
    std::string name, codes, message;
  };
  const Case cases[] = {
      {"box", "TAT-A", "motif 'box' has '-' at position 4, which is not an IUPAC nucleotide code"},
      {"x", "ACGX*", "motif 'x' has 'X' at position 4, which is not an IUPAC nucleotide code"},
      {"y", "E", "motif 'y' has 'E' at position 1, which is not an IUPAC nucleotide code"},
      {"z", "AC GT", "motif 'z' has ' ' at position 3, which is not an IUPAC nucleotide code"},
      {"ok", "nnU", ""},
  };
  for (const Case& c : cases) {
    std::string codes = c.codes;
    EXPECT_EQ(motif_codes_error(c.name, codes), c.message) << c.codes;
  }
  std::string pam = "ngx";
  EXPECT_EQ(pam_codes_error(pam),
            "PAM 'ngx' has 'X' at position 3, which is not an IUPAC nucleotide code");
  pam = "NgG";
  EXPECT_EQ(pam_codes_error(pam), "");
  EXPECT_EQ(pam, "NGG");
}

// A budget never exceeds the motif's length, so 9 over 5 codes becomes 5. A negative one is not
// passed through: -1 over 5 codes gives 1, and over an empty motif the result is 0.
TEST(CodeBudget, OverTheMotifsLength) {
  EXPECT_EQ(code_budget(0, 5), 0u);
  EXPECT_EQ(code_budget(-1, 5), 1u);
  EXPECT_EQ(code_budget(-7, 0), 0u);
  EXPECT_EQ(code_budget(3, 5), 3u);
  EXPECT_EQ(code_budget(5, 5), 5u);
  EXPECT_EQ(code_budget(9, 5), 5u);
}

// The pair is start and length. With the PAM after the guide the seed is its last codes, 10 - 3 =
// 7 onwards; with pam5 it starts at 0. A seed longer than the guide is cut to it, and rules
// without a seed give {0, 0}.
TEST(SeedSpan, NextToThePam) {
  CodeRules three;
  three.seeded = true;
  three.seed_length = 3;
  CodeRules five = three;
  five.pam5 = true;
  EXPECT_EQ(seed_span(three, 10), std::make_pair(std::size_t{7}, std::size_t{3}));
  EXPECT_EQ(seed_span(five, 10), std::make_pair(std::size_t{0}, std::size_t{3}));
  EXPECT_EQ(seed_span(three, 2), std::make_pair(std::size_t{0}, std::size_t{2}));
  EXPECT_EQ(seed_span(CodeRules{}, 10), std::make_pair(std::size_t{0}, std::size_t{0}));
}

TEST(CodeVariantCount, CountsSubstitutionsOutsideEachSet) {
  const std::uint64_t all = ~std::uint64_t{0};
  CodeRules none;
  // TATAWAWR at budget 1: 1 + 5 * 3 + 3 * 2 = 22.
  EXPECT_EQ(code_variant_count("TATAWAWR", 1, none, all), 22u);
  // N already holds all four bases, so no substitution lies outside its set and only the motif
  // itself counts.
  EXPECT_EQ(code_variant_count("NNNN", 4, none, all), 1u);
  EXPECT_EQ(code_variant_count("", 3, none, all), 1u);
  // The PAM offers none.
  CodeRules ngg;
  ngg.pam = "NGG";
  // 1 + 4 * 3 = 13; the two G of the PAM add nothing.
  EXPECT_EQ(code_variant_count("ACGT", 1, ngg, all), 13u);
  // Seed of 2 with no mismatch there: only the other two positions.
  ngg.seeded = true;
  ngg.seed_length = 2;
  ngg.seed_limit = 0;
  // Two free positions with four bases each: 4 * 4 = 16, though the budget would allow four
  // mismatches.
  EXPECT_EQ(code_variant_count("ACGT", 4, ngg, all), 16u);
  // Saturates.
  EXPECT_EQ(code_variant_count(std::string(200, 'A'), 200, none, 1000), 1000u);
  MotifTable motifs{{"a", "ACGT"}, {"b", "NN"}};
  // Both strands double the sum of 13 for ACGT and 1 for NN, even though each motif is its own
  // reverse complement.
  EXPECT_EQ(code_table_size(motifs, 1, true, none, all), 2 * (13u + 1u));
}

TEST(CommaPair, FindsANameFollowedByACommaAndAnother) {
  EXPECT_EQ(comma_pair({{"a", "A"}, {"a,1", "C"}}),
            std::make_pair(std::string("a"), std::string("a,1")));
  // '!' sorts before ',', so in byte order "a!" stands between "a" and "a,"; comparing neighbours
  // alone would miss the pair.
  EXPECT_EQ(comma_pair({{"a", "A"}, {"a!", "A"}, {"a,", "C"}}),
            std::make_pair(std::string("a"), std::string("a,")));
  // A comma is harmless unless the text before it is itself a name: neither "ab" nor "b" is in the
  // table.
  EXPECT_FALSE(comma_pair({{"a", "A"}, {"ab,1", "C"}, {"b,a", "C"}}));
  EXPECT_FALSE(comma_pair({}));
}

// The sites of single cases, as the tool writes them.
TEST(CodeSearch, NamedSites) {
  // In an id, a label such as W5C gives the code, its position from 1 and the base found. With
  // pam5 the count includes the PAM, so the guide's fifth base is A9T. The window shows the
  // record's own bases as they stand on the forward strand.
  struct Case {
    std::string motif, pam;
    bool pam5;
    int budget;
    bool rc;
    std::string record;
    std::vector<std::string> sites;  // "offset id window", by id, then offset
  };
  const Case cases[] = {
      {"TATAWAWR", "", false, 1, false, "TATACATA", {"0 tata,TATACAWR,W5C TATACATA"}},
      {"TATAWAWR", "", false, 0, false, "TATAAATGTATATAAC", {"0 tata,TATAWAWR TATAAATG"}},
      // A mismatch in the guide is a site, one in the GG is none.
      {"ACGTACGT",
       "NGG",
       false,
       1,
       false,
       "ACGTACCTAGGACGTACGTTGC",
       {"0 tata,ACGTACCTNGG,G7C ACGTACCTAGG"}},
      // The reverse strand: CCN then the guide's reverse complement.
      {"ACGTACGT", "NGG", false, 0, true, "CCTACGTACGT", {"0 tata,ACGTACGTNGG,rc CCTACGTACGT"}},
      {"ACGTAC",
       "TTTV",
       true,
       1,
       false,
       "TTTAACGTTCTTTCACGTACTTTTACGTAC",
       {"10 tata,TTTVACGTAC TTTCACGTAC", "0 tata,TTTVACGTTC,A9T TTTAACGTTC"}},
      {"UUaa", "", false, 0, false, "TTAAttaa", {"0 tata,TTAA TTAA"}},
  };
  for (const Case& c : cases) {
    CodeRules rules;
    rules.pam = c.pam;
    rules.pam5 = c.pam5;
    // The motif goes in unread, so lower case and U are folded here: UUaa becomes TTAA. The record
    // is not folded, hence no site in its "ttaa".
    const CodeSearch search = build_code_search({"tata"}, {c.motif}, c.budget, c.rc, rules);
    std::vector<LabelledHit> hits;
    search.find(c.record, 0, hits);
    // Expected sites are in id order, which can put offset 10 before 0, so the hits are ordered
    // before they are compared.
    order_record(search, static_cast<std::int64_t>(c.record.size()), hits);
    std::vector<std::string> got;
    for (const LabelledHit& h : hits)
      got.push_back(std::to_string(h.offset) + " " + h.id + " " + h.window);
    EXPECT_EQ(got, c.sites) << c.motif << " on " << c.record;
  }
}

}  // namespace
