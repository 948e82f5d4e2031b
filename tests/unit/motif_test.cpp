// Variant table, base complements and the mismatch expander, checked against
// worked tables: keys, labels and the levels that drive the walk.
#include "motif/motif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The expansions in this file are given this alphabet. neighbourhood_size takes none, so its
// expected counts rest on the same four bases.
const Alphabet kAcgt = {'A', 'C', 'G', 'T'};

// A variant's label and level together, so that one map comparison checks both. The comparison
// needs operator==, and the printer below makes a failure readable.
struct Entry {
  std::string label;
  int level;
  bool operator==(const Entry& o) const { return label == o.label && level == o.level; }
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << testing::PrintToString(e.label) << ", " << e.level << "}";
}
using Expanded = std::map<std::string, Entry>;  // variant -> label and level, in key order

// Runs mismatches from empty tables, as ExpandMotifs does for each motif, and
// returns both tables merged and sorted.
Expanded expand(const std::string& motif, int budget) {
  // The tables must start empty, since the walk adds to what it is given and the sizes are
  // compared below.
  LabelTable labels;
  LevelTable levels;
  mismatches(labels, levels, motif, budget, kAcgt);
  EXPECT_EQ(labels.size(), levels.size()) << "the two tables must hold the same keys";
  Expanded out;
  for (const auto& [variant, label] : labels) {
    const auto level = levels.find(variant);
    // ASSERT_NE cannot be used in a function that returns a value. The check therefore does not
    // stop the run, and the next line has to guard against the missing entry itself, putting 0 for
    // its level.
    EXPECT_NE(level, levels.end()) << variant;
    out[variant] = {label, level == levels.end() ? 0 : level->second};
  }
  return out;
}

TEST(Complement, pairs_bases_and_iupac_codes_in_both_cases) {
  const std::pair<char, char> rows[] = {
      {'A', 'T'},
      {'C', 'G'},
      {'G', 'C'},
      {'T', 'A'},
      {'R', 'Y'},
      {'Y', 'R'},
      {'K', 'M'},
      {'M', 'K'},
      {'B', 'V'},
      {'V', 'B'},
      {'D', 'H'},
      {'H', 'D'},
      {'S', 'S'},
      {'W', 'W'},
      {'N', 'N'},
      {'a', 't'},
      {'c', 'g'},
      {'g', 'c'},
      {'t', 'a'},
      {'r', 'y'},
      {'y', 'r'},
      {'k', 'm'},
      {'m', 'k'},
      {'b', 'v'},
      {'v', 'b'},
      {'d', 'h'},
      {'h', 'd'},
      {'s', 's'},
      {'w', 'w'},
      {'n', 'n'},
      // Every other byte stands for itself: U, X, gaps, line ends, NUL, high bytes.
      {'U', 'U'},
      {'u', 'u'},
      {'X', 'X'},
      {'-', '-'},
      {'*', '*'},
      {'\r', '\r'},
      {'\0', '\0'},
      {',', ','},
      {'\xff', '\xff'}};
  // The byte is printed as a number because NUL and high bytes would not show as characters.
  for (const auto& [in, want] : rows) EXPECT_EQ(complement(in), want) << int(in);
}

TEST(Complement, is_its_own_inverse_on_every_byte) {
  // The counter is an int because a char cannot reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    EXPECT_EQ(complement(complement(byte)), byte) << c;
  }
}

TEST(ReverseComplement, reverses_and_complements) {
  // Bytes without a partner are still reversed in place with the rest: in CAGGUAAGU both U stay U,
  // giving UCTTUCCTG, and the second round brings the original back.
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"A", "T"},
      {"AC", "GT"},
      {"GGTAAGT", "ACTTACC"},
      {"acGN", "NCgt"},
      {"AT", "AT"},
      {"caggtaagt", "acttacctg"},
      {"TATAWAWR", "YWTWTATA"},
      {"CAGGUAAGU", "UCTTUCCTG"},
      {std::string("A\0C", 3), std::string("G\0T", 3)}};
  for (const auto& [in, want] : rows) {
    EXPECT_EQ(reverseComplement(in), want) << in;
    EXPECT_EQ(reverseComplement(reverseComplement(in)), in) << in;
  }
}

TEST(Int2str, plain_decimal) {
  const std::pair<int, std::string> rows[] = {
      {1, "1"},     {9, "9"}, {10, "10"}, {12, "12"},
      {100, "100"}, {0, "0"}, {-7, "-7"}, {2147483647, "2147483647"}};
  for (const auto& [in, want] : rows) EXPECT_EQ(int2str(in), want);
}

TEST(ExpandMotifs, box_ac_budget_one_with_rc) {
  // An id is the name, a comma, the variant, then a label such as ",C2A": old character, position
  // from 1, new character. AC gives itself and 2 x 3 substitutions, so 7 variants and 14 entries
  // with the reverse complements. AT is its own reverse complement but keeps both entries, since
  // the ids differ.
  const VariantTable want = {
      {"box,AA,C2A", "AA"}, {"box,AA,C2A,rc", "TT"}, {"box,AC", "AC"},     {"box,AC,rc", "GT"},
      {"box,AG,C2G", "AG"}, {"box,AG,C2G,rc", "CT"}, {"box,AT,C2T", "AT"}, {"box,AT,C2T,rc", "AT"},
      {"box,CC,A1C", "CC"}, {"box,CC,A1C,rc", "GG"}, {"box,GC,A1G", "GC"}, {"box,GC,A1G,rc", "GC"},
      {"box,TC,A1T", "TC"}, {"box,TC,A1T,rc", "GA"}};
  EXPECT_EQ(ExpandMotifs({{"box", "AC"}}, 1, true, kAcgt), want);
}

TEST(ExpandMotifs, budget_zero_keeps_each_motif_alone) {
  struct Row {
    const char* what;
    MotifTable motifs;
    bool rc;
    std::vector<std::pair<std::string, std::string>> want;  // in table order
  };
  // Ids are sorted as whole strings, not by motif name. A space comes before a comma, so "box
  // 2,AC" precedes "box,AC", although "box" alone would sort before "box 2".
  const Row rows[] = {
      {"box AC", {{"box", "AC"}}, true, {{"box,AC", "AC"}, {"box,AC,rc", "GT"}}},
      {"box AC without rc", {{"box", "AC"}}, false, {{"box,AC", "AC"}}},
      {"lower case and N",
       {{"box", "acGN"}},
       true,
       {{"box,acGN", "acGN"}, {"box,acGN,rc", "NCgt"}}},
      {"empty motif table", {}, true, {}},
      {"same sequence, two names",
       {{"box", "AC"}, {"box 2", "AC"}},
       false,
       {{"box 2,AC", "AC"}, {"box,AC", "AC"}}},
      {"space sorts before comma",
       {{"box", "AC"}, {"box 2", "GT"}},
       true,
       {{"box 2,GT", "GT"}, {"box 2,GT,rc", "AC"}, {"box,AC", "AC"}, {"box,AC,rc", "GT"}}},
      {"prefix sorts first", {{"b", "A"}, {"b,A", "C"}}, false, {{"b,A", "A"}, {"b,A,C", "C"}}},
  };
  for (const Row& r : rows) {
    const VariantTable got = ExpandMotifs(r.motifs, 0, r.rc, kAcgt);
    // Copying the table into a vector makes the comparison cover the iteration order as well as
    // the contents.
    const std::vector<std::pair<std::string, std::string>> in_order(got.begin(), got.end());
    EXPECT_EQ(in_order, r.want) << r.what;
  }
}

TEST(ExpandMotifs, empty_motif_gives_one_entry_whatever_the_budget) {
  for (const int budget : {0, 1, 3, -1}) {
    EXPECT_EQ(ExpandMotifs({{"box", ""}}, budget, true, kAcgt),
              (VariantTable{{"box,", ""}, {"box,,rc", ""}}))
        << budget;
    // With no position to change, only the motif itself is left. Its level is the budget as given,
    // even when that is negative.
    const Expanded seed_only = {{"", {"", budget}}};
    EXPECT_EQ(expand("", budget), seed_only) << budget;
  }
}

// A comma in a motif name lets ids of different motifs coincide: the later
// motif's forward entry wins, and a reverse-complement entry replaces a
// forward entry with the same id.
TEST(ExpandMotifs, colliding_ids_keep_the_later_write) {
  // Both motifs build the id "x,y,AC": "x" with "y,AC", and "x,y" with "AC". The name "x" sorts
  // first, so the value left is the AC of the second motif.
  EXPECT_EQ(ExpandMotifs({{"x", "y,AC"}, {"x,y", "AC"}}, 0, false, kAcgt),
            (VariantTable{{"x,y,AC", "AC"}}));
  // The second motif's forward entry is also "m,A,rc", with the value "rc". The table keeps T, the
  // reverse complement of the first motif, so a reverse complement wins even over a motif later in
  // the table. The last value, "gy", is "rc" reversed and complemented.
  EXPECT_EQ(ExpandMotifs({{"m", "A"}, {"m,A", "rc"}}, 0, true, kAcgt),
            (VariantTable{{"m,A", "A"}, {"m,A,rc", "T"}, {"m,A,rc,rc", "gy"}}));
}

// The origins name, per id, the motif that wrote it last, its strand and
// the groups of its label; the table is the one without origins.
TEST(ExpandMotifs, origins_follow_the_last_write) {
  VariantOrigins origins;
  EXPECT_EQ(ExpandMotifs({{"m", "A"}, {"m,A", "rc"}}, 0, true, kAcgt, origins),
            ExpandMotifs({{"m", "A"}, {"m,A", "rc"}}, 0, true, kAcgt));
  // Packs an origin into a short string: motif index, + or - for the strand, number of groups.
  // "0-0" is the first motif's reverse strand without substitutions.
  const auto fact = [](const VariantOrigin& o) {
    return std::to_string(o.motif) + (o.rc ? "-" : "+") + std::to_string(o.groups);
  };
  std::map<std::string, std::string> got;
  for (const auto& [id, origin] : origins) got[id] = fact(origin);
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"m,A", "0+0"}, {"m,A,rc", "0-0"}, {"m,A,rc,rc", "1-0"}}));
  for (const int budget : {-1, 1, 2, 3}) {
    const MotifTable motifs = {{"x", "ACGTA"}, {"y", "GGN"}};
    const VariantTable table = ExpandMotifs(motifs, budget, true, kAcgt, origins);
    // The same origins object is passed in round after round. It still holds ids of the motif "m"
    // from above, so equal sizes also show that a call drops the earlier contents. The check must
    // stop the test, because at() below throws on an absent id.
    ASSERT_EQ(origins.size(), table.size());
    for (const auto& [id, variant] : table) {
      const VariantOrigin& o = origins.at(id);
      // The motif index follows the order of the motif table, which is sorted by name: 0 is x and
      // 1 is y.
      const std::string& motif = o.motif == 0 ? motifs.at("x") : motifs.at("y");
      // A reverse entry is turned back to the forward strand first, so that its positions line up
      // with the motif's. Only substitutions occur, so the lengths are equal and the loop below
      // can count differences byte by byte.
      const std::string v = o.rc ? reverseComplement(variant) : variant;
      std::uint32_t differ = 0;
      for (std::size_t i = 0; i < v.size(); ++i) differ += v[i] != motif[i];
      EXPECT_EQ(o.groups, differ) << id;
      // The suffix test works because neither the motif names nor the sequences here contain "rc".
      // The length check keeps the subtraction from wrapping around.
      EXPECT_EQ(o.rc, id.size() > 3 && id.compare(id.size() - 3, 3, ",rc") == 0) << id;
    }
  }
}

TEST(ExpandMotifs, label_groups_reads_each_group_whole) {
  // Counting commas would not do. In ",,2A" the second comma is the old character at position 2,
  // so there is one group. Likewise the old character may be a digit: ",1123G" can be read as a 1
  // at position 123 turned into G.
  const std::pair<const char*, std::uint32_t> rows[] = {{"", 0},           {",A1C", 1},
                                                        {",A1C,G12T", 2},  {",,2A", 1},
                                                        {",1123G,A4C", 2}, {",N100A,C101G,A9T", 3}};
  for (const auto& [label, groups] : rows) EXPECT_EQ(label_groups(label), groups) << label;
}

// Ids carry the forward sequence and its label; values are the variant, or
// on ",rc" entries its reverse complement.
TEST(ExpandMotifs, ids_are_built_from_the_expanded_tables) {
  const MotifTable motifs = {{"m1", "ACGTA"}, {"m2", "GGN"}};
  for (const int budget : {1, 2}) {
    const VariantTable got = ExpandMotifs(motifs, budget, true, kAcgt);
    std::size_t total = 0;
    for (const auto& [name, seq] : motifs) {
      const Expanded e = expand(seq, budget);
      // Two entries for a variant, forward and reverse. The names have no comma, so no ids collide
      // and the sum must equal the table's size; that final check catches entries nobody asked
      // for.
      total += 2 * e.size();
      for (const auto& [variant, entry] : e) {
        const std::string id = name + "," + variant + entry.label;
        EXPECT_EQ(got.count(id), 1u) << id;
        // at() throws on a missing id and would end the test, so a missing one is reported as a
        // failure and the loop goes on.
        if (got.count(id)) {
          EXPECT_EQ(got.at(id), variant);
        }
        if (got.count(id + ",rc")) {
          EXPECT_EQ(got.at(id + ",rc"), reverseComplement(variant));
        } else {
          ADD_FAILURE() << "missing " << id << ",rc";
        }
      }
    }
    EXPECT_EQ(got.size(), total);
  }
}

// All 16 two-letter sequences: AC itself, 6 with one substitution and 9 with two. Level 2 belongs
// to the first seven; those with two substitutions, such as CA from ",A1C,C2A", are at level 1.
const Expanded kAcBudget2 = {
    {"AA", {",C2A", 2}},     {"AC", {"", 2}},     {"AG", {",C2G", 2}},     {"AT", {",C2T", 2}},
    {"CA", {",A1C,C2A", 1}}, {"CC", {",A1C", 2}}, {"CG", {",A1C,C2G", 1}}, {"CT", {",A1C,C2T", 1}},
    {"GA", {",A1G,C2A", 1}}, {"GC", {",A1G", 2}}, {"GG", {",A1G,C2G", 1}}, {"GT", {",A1G,C2T", 1}},
    {"TA", {",A1T,C2A", 1}}, {"TC", {",A1T", 2}}, {"TG", {",A1T,C2G", 1}}, {"TT", {",A1T,C2T", 1}},
};

TEST(Mismatches, ac_budget_one) {
  EXPECT_EQ(expand("AC", 1), (Expanded{{"AA", {",C2A", 1}},
                                       {"AC", {"", 1}},
                                       {"AG", {",C2G", 1}},
                                       {"AT", {",C2T", 1}},
                                       {"CC", {",A1C", 1}},
                                       {"GC", {",A1G", 1}},
                                       {"TC", {",A1T", 1}}}));
}

TEST(Mismatches, ac_budget_two) { EXPECT_EQ(expand("AC", 2), kAcBudget2); }

// More budget than positions: the keys and labels of budget 2, the levels
// the budget for AC and its single substitutions and one less for the rest.
TEST(Mismatches, ac_budget_above_length) {
  for (const int budget : {3, 4, 7}) {
    Expanded want = kAcBudget2;
    // Shifts the levels of the table for budget 2: with a budget of 7, AC and CC become 7 while
    // CA, at 1 in that table, becomes 6.
    for (auto& [variant, entry] : want) entry.level = entry.level == 2 ? budget : budget - 1;
    EXPECT_EQ(expand("AC", budget), want) << budget;
  }
}

TEST(Mismatches, negative_budget_walks_one_level_at_that_level) {
  for (const int budget : {-1, -5}) {
    // A negative budget gives the keys and labels of budget 1, not those of budget 0. Only the
    // levels differ: they hold the negative number itself.
    Expanded want = expand("AC", 1);
    for (auto& [variant, entry] : want) entry.level = budget;
    EXPECT_EQ(expand("AC", budget), want) << budget;
    EXPECT_EQ(ExpandMotifs({{"box", "AC"}}, budget, true, kAcgt),
              ExpandMotifs({{"box", "AC"}}, 1, true, kAcgt));
  }
}

TEST(Mismatches, position_outside_alphabet_gets_all_four) {
  // N equals none of the four bases, so its position yields four variants where A yields three: 1
  // + 3 + 4 = 8 entries. The N also stays a possible character, as in CN.
  EXPECT_EQ(expand("AN", 1), (Expanded{{"AA", {",N2A", 1}},
                                       {"AC", {",N2C", 1}},
                                       {"AG", {",N2G", 1}},
                                       {"AN", {"", 1}},
                                       {"AT", {",N2T", 1}},
                                       {"CN", {",A1C", 1}},
                                       {"GN", {",A1G", 1}},
                                       {"TN", {",A1T", 1}}}));
}

TEST(Mismatches, positions_from_ten_take_two_digits) {
  const Expanded got = expand("ACGTACGTACGT", 1);
  // One for the motif and three for each of its 12 positions: 1 + 12 x 3 = 37.
  EXPECT_EQ(got.size(), 37u);
  const std::pair<std::string, std::string> rows[] = {
      {"ACGTACGTAAGT", ",C10A"}, {"ACGTACGTACTT", ",G11T"}, {"ACGTACGTACGA", ",T12A"},
      {"ACGTACGTTCGT", ",A9T"},  {"CCGTACGTACGT", ",A1C"},  {"ACGTACGTACGT", ""}};
  for (const auto& [variant, label] : rows) {
    ASSERT_EQ(got.count(variant), 1u) << variant;
    EXPECT_EQ(got.at(variant).label, label) << variant;
  }
}

TEST(Mismatches, nine_base_counts) {
  // One substitution adds 9 x 3 = 27 to the motif itself, giving 28. Two add 36 pairs of positions
  // x 9 = 324, giving 352. Asking for reverse complements doubles the count, because ",rc" keeps
  // the ids apart even where sequences match.
  const std::pair<int, std::size_t> rows[] = {{0, 1}, {1, 28}, {2, 352}};
  for (const auto& [budget, count] : rows) {
    EXPECT_EQ(expand("CAGGTAAGT", budget).size(), count) << budget;
    EXPECT_EQ(ExpandMotifs({{"5ss", "CAGGTAAGT"}}, budget, false, kAcgt).size(), count) << budget;
    EXPECT_EQ(ExpandMotifs({{"5ss", "CAGGTAAGT"}}, budget, true, kAcgt).size(), 2 * count)
        << budget;
  }
}

// Whatever path the walk took, a final label names each differing position
// once, in ascending order, with the motif's own character as the old one.
// Motifs of up to 21 bytes are walked on packed codes, longer ones on the
// string tables: both must end the same way.
TEST(Mismatches, final_labels_list_each_substitution_once_in_order) {
  const std::string packed_limit = "ACGTACGTACGTACGTACGTN";    // 21 bytes
  const std::string string_keyed = "ACGTACGTACGTACGTACGTNac";  // 23 bytes
  for (const std::string& motif : {std::string("ACGTA"), std::string("AANGT"), std::string("ggTA"),
                                   packed_limit, string_keyed}) {
    for (const int budget : {2, 3}) {
      // Budget 3 is left to the short motifs, because the number of variants grows steeply with
      // length. Both long motifs are still walked with budget 2.
      if (motif.size() > 8 && budget > 2) continue;
      for (const auto& [variant, entry] : expand(motif, budget)) {
        std::string want;
        int differing = 0;
        // Rebuilds the label from the finished variant alone, by comparing it with the motif from
        // left to right. The result does not depend on the route by which the walk reached the
        // variant.
        for (std::size_t p = 0; p < motif.size(); ++p) {
          if (variant[p] == motif[p]) continue;
          ++differing;
          want += "," + std::string(1, motif[p]) + std::to_string(p + 1) + variant[p];
        }
        EXPECT_EQ(entry.label, want) << motif << " " << budget << " " << variant;
        EXPECT_LE(differing, budget);
        // Zero or one difference keeps the full budget, and each further one takes one off. With
        // budget 3, a variant with three differences ends at 3 - 3 + 1 = 1.
        EXPECT_EQ(entry.level, differing <= 1 ? budget : budget - differing + 1) << variant;
      }
    }
  }
}

// A budget above the motif length is used as the length: the same table.
TEST(ExpandMotifs, budget_above_length_gives_table_of_budget_equal_length) {
  const MotifTable motifs = {{"six", "ACGGTA"}, {"five", "ANcGT"}, {"two", "GT"}};
  for (const bool rc : {false, true}) {
    // One call has one budget for all its motifs, so the reference is built motif by motif, each
    // at its own length of 6, 5 or 2, and then merged. The names differ and hold no comma, so
    // insert meets no id twice.
    const VariantTable at_length = [&] {
      VariantTable t;
      for (const auto& motif : motifs) {
        const VariantTable one =
            ExpandMotifs({motif}, static_cast<int>(motif.second.size()), rc, kAcgt);
        t.insert(one.begin(), one.end());
      }
      return t;
    }();
    EXPECT_EQ(ExpandMotifs(motifs, 20, rc, kAcgt), at_length);
    EXPECT_EQ(ExpandMotifs(motifs, 2147483647, rc, kAcgt), at_length);
  }
  // With the budget at least the length, each of the six positions may be any of four bases: 4^6 =
  // 4096.
  EXPECT_EQ(ExpandMotifs({{"six", "ACGGTA"}}, 20, false, kAcgt).size(), 4096u);
}

// The size the run checks before expanding must be the size it then gets.
TEST(NeighbourhoodSize, equals_the_entries_the_expansion_leaves) {
  // A cap at the top of the type, which the counts in this test do not come near, so the plain
  // count is compared.
  const std::uint64_t cap = UINT64_MAX;
  for (const std::string motif : {"", "A", "AC", "AN", "ACGTA", "acgN", "CAGGTAA"}) {
    for (const int budget : {-3, -1, 0, 1, 2, 3, 9}) {
      // A budget above the motif length adds no keys, so cutting it for expand leaves the count
      // unchanged and the walk short. Zero and negative budgets go through as they are, and for
      // the empty motif a positive budget becomes 0.
      const int b = budget > 0 ? std::min<int>(budget, static_cast<int>(motif.size())) : budget;
      EXPECT_EQ(neighbourhood_size(motif, budget, cap), expand(motif, b).size())
          << motif << " budget " << budget;
    }
  }
}

TEST(NeighbourhoodSize, count_formula) {
  struct Row {
    std::string motif;
    int budget;
    std::uint64_t want;
  };
  // For k substitutions in a motif of plain bases, the count adds the choices of k positions times
  // 3^k: for nine bases and k = 3 that is 84 x 27. At the full length it comes to 4^9 = 262144.
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  const Row rows[] = {
      {"CAGGTAAGT", 0, 1},
      {"CAGGTAAGT", 1, 28},
      {"CAGGTAAGT", 2, 352},
      {"CAGGTAAGT", 3, 352 + 84 * 27},
      {"CAGGTAAGT", 9, 262144},
      {"CAGGTAAGT", 20, 262144},
      {"CAGGTAAGT", -1, 28},
      {"CAGGTAAGT", -2147483647 - 1, 28},
      {"NNN", 1, 13},   // four ways at each position outside ACGT
      {"NNN", 3, 125},  // 5^3: the N itself or any of four
      {"ACGTACGTACGT", 1, 37},
      {"ACGTACGTACGT", 4, 1 + 12 * 3 + 66 * 9 + 220 * 27 + 495 * 81},
      {"", 5, 1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(neighbourhood_size(r.motif, r.budget, UINT64_MAX), r.want)
        << r.motif << " " << r.budget;
}

TEST(NeighbourhoodSize, saturates_at_cap) {
  const std::string long_motif(200, 'A');
  // The true count is 4^200, which no 64-bit sum could hold. The function must stop at the cap and
  // not wrap around to a small number that would pass a size check.
  EXPECT_EQ(neighbourhood_size(long_motif, 2147483647, 10000000), 10000000u);
  EXPECT_EQ(neighbourhood_size(long_motif, 200, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(neighbourhood_size(std::string(40, 'N'), 40, UINT64_MAX), UINT64_MAX);  // 5^40 > 2^64
  // A result below the cap is exact, but one equal to it may mean more: a count of 28 gives 10
  // under cap 10, 28 under cap 28 and 28 under cap 29. A caller that must accept exactly N entries
  // therefore needs a cap above N.
  EXPECT_EQ(neighbourhood_size("CAGGTAAGT", 1, 10), 10u);
  EXPECT_EQ(neighbourhood_size("CAGGTAAGT", 1, 28), 28u);
  EXPECT_EQ(neighbourhood_size("CAGGTAAGT", 1, 29), 28u);
}

}  // namespace
