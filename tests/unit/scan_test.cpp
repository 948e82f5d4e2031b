// The per-record scan: sites by entry, then offset, exactly findall's.
#include "scan/table/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "scan/seed/piece_sets.h"
#include "scan/seed/seed_parts.h"
#include "scan/seed/seed.h"

namespace {

using Flat = std::vector<std::pair<std::uint32_t, std::int64_t>>;

Flat flat(const std::vector<Site>& sites) {
  Flat out;
  for (const Site& s : sites) out.emplace_back(s.entry, s.offset);
  return out;
}

// What the search run reports for one record: for each entry in table order,
// findall's offsets.
Flat by_findall(const ScanIndex& index, const std::string& seq) {
  Flat out;
  for (std::uint32_t e = 0; e < index.variants.size(); ++e)
    for (const std::int64_t at : findall(seq, index.variants[e])) out.emplace_back(e, at);
  return out;
}

TEST(ScanRecord, orders_by_entry_then_offset) {
  const VariantTable table = {{"a,AA", "AA"}, {"b,A", "A"}, {"c,", ""}, {"d,G", "G"}};
  const ScanIndex index = build_index(table);
  EXPECT_EQ(index.ids, (std::vector<std::string>{"a,AA", "b,A", "c,", "d,G"}));
  EXPECT_EQ(index.variants, (std::vector<std::string>{"AA", "A", "", "G"}));
  std::vector<Site> sites = {{9, 99}};  // replaced, not appended to
  scan_record(index, "AAA", sites);
  EXPECT_EQ(flat(sites),
            (Flat{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}));
  scan_record(index, "", sites);
  EXPECT_EQ(flat(sites), (Flat{{2, 0}}));
}

TEST(ScanRecord, agrees_with_findall) {
  const VariantTable table =
      ExpandMotifs({{"m", "ACG"}, {"n", "AA"}, {"e", ""}, {"pal", "ACGT"}, {"low", "acN"}}, 1, true,
                   Alphabet{'A', 'C', 'G', 'T'});
  const ScanIndex index = build_index(table);
  ASSERT_EQ(index.ids.size(), table.size());

  std::mt19937 rng(11);
  std::vector<std::string> records = {"", "A", "AAAA", "ACGT", "acNacN", "ACGTACGTNNNN\r"};
  for (const int length : {50, 1000, 5000}) {
    std::string s;
    for (int i = 0; i < length; ++i) s += "ACGTACGTACGTNa"[rng() % 14];
    records.push_back(s);
  }
  std::vector<Site> sites;
  for (const std::string& seq : records) {
    scan_record(index, seq, sites);
    EXPECT_EQ(flat(sites), by_findall(index, seq)) << "record of length " << seq.size();
  }
}

// The table is built only where one name is another's followed by a comma:
// ids of the two can then coincide, and only the built table says which
// entries remain. Other commas make ids that are all distinct.
TEST(TableFree, unless_a_name_is_another_with_a_comma) {
  EXPECT_TRUE(table_free({}));
  EXPECT_TRUE(table_free({{"a", "ACGT"}, {"", ""}, {"b c", "NNa"}}));
  EXPECT_TRUE(table_free({{"a,b", "ACGT"}}));
  EXPECT_TRUE(table_free({{"a", "AC,GT"}, {"b", "A"}}));
  EXPECT_TRUE(table_free({{"a", "A"}, {"ab,1", "C"}, {"b,a", "C"}}));
  EXPECT_FALSE(table_free({{"a", "ACGT"}, {"a,b", "ACGT"}}));
  EXPECT_FALSE(table_free({{"a", "A"}, {"a!", "A"}, {"a,", "C"}}));
}

// The size printed without a table: exact to 2^63 - 1 and beyond, and
// saturating at the cap instead of wrapping.
TEST(TableSize, counts_the_built_entries_and_saturates) {
  const std::uint64_t kMax = 9223372036854775807u;
  const std::string m31(31, 'A'), m40(40, 'C');
  struct Row {
    const char* what;
    MotifTable motifs;
    int budget;
    bool rc;
    std::uint64_t cap, want;
  };
  const Row rows[] = {
      {"no motifs", {}, 3, true, kMax, 0},
      {"two 9-base motifs, budget 2, rc",
       {{"a", "CAGGTAAGT"}, {"b", "GTATCCTTT"}},
       2,
       true,
       kMax,
       1408},
      {"empty motif and N, negative budget", {{"e", ""}, {"n", "N"}}, -3, false, kMax, 1 + 5},
      {"4^31, one strand", {{"m", m31}}, 31, false, kMax + 1, std::uint64_t{1} << 62},
      {"4^31 twice is 2^63: above the largest count", {{"m", m31}}, 31, true, kMax + 1, kMax + 1},
      {"4^40 saturates", {{"m", m40}}, 40, false, kMax + 1, kMax + 1},
      {"the sum saturates", {{"m", m31}, {"n", m31}, {"o", m31}}, 31, false, kMax + 1, kMax + 1},
      {"the cap is the largest value",
       {{"m", m40}},
       40,
       true,
       ~std::uint64_t{0},
       ~std::uint64_t{0}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(table_size(r.motifs, r.budget, r.rc, r.cap), r.want) << r.what;
}

}  // namespace

namespace {

// The cuts measured fastest with bench/piece_sets_bench on the 25 Mb genome
// (bench/results/2026-12-25-scale.md and 2026-12-25-floor.md), both strands:
// the estimate has to pick them.
TEST(PieceSets, choose_the_cuts_measured_fastest) {
  struct Case {
    const char* guides;
    std::uint32_t length;
    int budget;
    std::size_t patterns;  // both strands
    std::uint32_t pieces;  // 0: the single-piece seeds
  };
  const Case cases[] = {
      {"1,000", 20, 2, 2000, 3}, {"1,000", 20, 3, 2000, 5}, {"1,000", 20, 4, 2000, 6},
      {"1,000", 20, 5, 2000, 8}, {"312", 23, 3, 624, 4},    {"50", 23, 3, 100, 0},
      {"1", 20, 4, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_pieces(c.length, c.budget, c.patterns), c.pieces)
        << c.guides << " guides of " << c.length << " bases at budget " << c.budget;
}

}  // namespace

namespace {

// The codes within the budget of a window table, against the test of every
// code: for each length and budget, budgets past the length included.
TEST(WindowTable, marks_the_codes_within_the_budget_and_no_other) {
  std::mt19937_64 rng(29);
  for (std::uint32_t length = 1; length <= 6; ++length)
    for (int e = 0; e <= static_cast<int>(length) + 1; ++e)
      for (int draw = 0; draw < 4; ++draw) {
        const std::uint64_t codes = std::uint64_t{1} << (2 * length);
        const std::uint64_t code = rng() % codes;
        std::vector<std::uint64_t> bits((codes + 63) / 64, 0);
        seed_parts::mark_within(bits, code, length, e);
        for (std::uint64_t c = 0; c < codes; ++c) {
          int differ = 0;
          for (std::uint32_t i = 0; i < length; ++i)
            differ += (c >> (2 * i) & 3) != (code >> (2 * i) & 3);
          EXPECT_EQ((bits[c >> 6] >> (c & 63)) & 1, differ <= e ? 1u : 0u)
              << "length " << length << ", budget " << e << ", code " << code << ", " << c;
        }
      }
}

}  // namespace
