// The table-free search must give exactly what the built table gives: for
// each entry of ExpandMotifs' table in table order, findall's offsets, with
// the entry's id and variant. Motif sets are generated from fixed seeds with
// lengths 0 to 40, bytes N, lower case and IUPAC codes, budgets -2 to 6, both
// strand settings, and records with N runs and planted near-copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scan/table/table.h"
#include "motif/motif.h"
#include "scan/seed/seed.h"
#include "tests/diff/random_draws.h"

namespace {

const Alphabet kAlphabet{'A', 'C', 'G', 'T'};

// A site as the tabular record shows it after the sequence id.
std::vector<std::string> reference_sites(const VariantTable& table, const std::string& seq) {
  std::vector<std::string> out;
  for (const auto& [id, variant] : table)
    for (const std::int64_t at : findall(seq, variant))
      out.push_back(std::to_string(at) + "\t" + id + "\t" + variant);
  return out;
}

std::vector<std::string> table_free_sites(const MotifSearch& search, const std::string& seq) {
  std::vector<MotifSite> sites;
  search_record(search, seq, sites);
  std::vector<std::string> out;
  for (const MotifSite& site : sites) {
    std::string line = std::to_string(site.offset) + "\t";
    append_entry(search, seq, site, line);
    out.push_back(line);
  }
  return out;
}

std::string first_difference(const std::vector<std::string>& got,
                             const std::vector<std::string>& want) {
  std::ostringstream out;
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  out << got.size() << " sites, want " << want.size() << "; first difference at " << i
      << ":\n got:  " << (i < got.size() ? got[i] : "(none)")
      << "\n want: " << (i < want.size() ? want[i] : "(none)");
  return out.str();
}

struct Generator : RandomDraws {
  using RandomDraws::RandomDraws;

  // N, lower case, IUPAC codes and RNA's U: bytes a motif file really holds.
  char odd_byte() { return "NNnacgtRYKMSWBDHVryswU"[below(22)]; }

  std::string motif(std::size_t length) {
    const double odd = chance(0.3) ? 0.15 : 0.0;
    std::string s;
    for (std::size_t i = 0; i < length; ++i) s += chance(odd) ? odd_byte() : base();
    return s;
  }

  // Names around the comma's byte value (' ' and '!' sort below it, '-' and
  // letters above), prefixes of one another, and the empty name.
  std::string name(std::size_t m) {
    const char* const names[] = {"a", "a!", "a-", "", "a a", "b", "ab", "A", "a\t"};
    return chance(0.6) ? names[below(9)] : "m" + std::to_string(m);
  }

  // Motifs of lengths 0 to 40 whose built table stays small enough for the
  // reference to search entry by entry.
  MotifTable motifs(int budget, bool rc, std::uint64_t limit) {
    MotifTable table;
    const std::size_t count = 1 + below(4);
    for (std::size_t m = 0; m < count; ++m) {
      for (int attempt = 0; attempt < 20; ++attempt) {
        const std::size_t kind = below(10);
        const std::size_t length = kind == 0   ? below(3)
                                   : kind <= 2 ? 30 + below(11)
                                               : 3 + below(20);
        std::string seq = motif(length);
        if (!table.empty() && chance(0.1)) seq = table.begin()->second;
        MotifTable trial = table;
        trial[name(m)] = seq;
        if (table_size(trial, budget, rc, ~std::uint64_t{0}) <= limit) {
          table = trial;
          break;
        }
      }
    }
    return table;
  }

  // Bases with N runs, lower-case and IUPAC stretches, and near-copies of the
  // motifs and of their reverse complements: up to budget + 1 substitutions,
  // some of them by N or a lower-case base.
  std::vector<std::string> records(const MotifTable& motifs, int budget, std::size_t count) {
    std::vector<std::string> seqs;
    for (const auto& entry : motifs) {
      seqs.push_back(entry.second);
      seqs.push_back(reverseComplement(entry.second));
    }
    std::vector<std::string> out;
    for (std::size_t r = 0; r < count; ++r) {
      std::string seq;
      const std::size_t length = chance(0.1) ? below(4) : below(1500);
      while (seq.size() < length) {
        const std::size_t kind = below(12);
        if (kind == 0)
          seq.append(1 + below(60), 'N');
        else if (kind == 1)
          seq.append(1 + below(20), "acgtnRYW"[below(8)]);
        else if (kind <= 5 && !seqs.empty()) {
          std::string copy = seqs[below(seqs.size())];
          const int changes =
              static_cast<int>(below(static_cast<std::size_t>(std::max(budget, 1)) + 2));
          for (int k = 0; k < changes && !copy.empty(); ++k)
            copy[below(copy.size())] = chance(0.15) ? "Nnac"[below(4)] : base();
          seq += copy;
        } else {
          for (std::size_t i = 1 + below(40); i > 0; --i) seq += base();
        }
      }
      out.push_back(seq);
    }
    return out;
  }
};

TEST(MotifSearchDiff, table_free_sites_are_the_built_tables) {
  Generator gen(20261224);
  for (int round = 0; round < 220; ++round) {
    const int budget = -2 + static_cast<int>(gen.below(9));
    const bool rc = gen.chance(0.5);
    const MotifTable motifs = gen.motifs(budget, rc, 16000);
    ASSERT_TRUE(table_free(motifs));
    const VariantTable table = ExpandMotifs(motifs, budget, rc, kAlphabet);
    ASSERT_EQ(table_size(motifs, budget, rc, ~std::uint64_t{0}), table.size())
        << "round " << round << ": the printed size is the built table's";
    const MotifSearch search = build_motif_search(motifs, budget, rc);
    // The same motifs of bases cut into piece sets of e + 1 to e + 4 pieces.
    const int extra = round % 4;
    const MotifSearch cut = build_motif_search(motifs, budget, rc, extra);
    for (const std::string& seq : gen.records(motifs, budget, 4)) {
      const std::vector<std::string> want = reference_sites(table, seq);
      for (const MotifSearch* const tried : {&search, &cut}) {
        const std::vector<std::string> got = table_free_sites(*tried, seq);
        if (got != want) {
          std::ostringstream what;
          for (const auto& [name, motif] : motifs) what << " [" << name << "]=" << motif;
          FAIL() << "round " << round << ", budget " << budget << (rc ? " rc" : " norc") << ","
                 << (tried == &cut ? " cut e + 1 + " + std::to_string(extra) + "," : "")
                 << what.str() << ", record of " << seq.size()
                 << " bytes: " << first_difference(got, want);
        }
      }
    }
  }
}

// Many guides of one length at budgets up to 6: the piece sets, as the run
// chooses them and cut into e + 1 to e + 5 pieces (keys cut to 10 bases
// past 7), against the single-piece seeds, which the test above holds to
// the built table. Records hold near-copies of the guides and of their
// reverse complements with up to budget + 1 substitutions, N and lower case.
TEST(MotifSearchDiff, piece_sets_find_the_single_piece_seeds_sites) {
  Generator gen(20261225);
  for (int round = 0; round < 60; ++round) {
    const int budget = 1 + static_cast<int>(gen.below(6));
    const bool rc = gen.chance(0.7);
    const std::size_t length = static_cast<std::size_t>(budget) + 2 + gen.below(32 - budget - 1);
    MotifTable motifs;
    const std::size_t count = gen.chance(0.5) ? 1 + gen.below(8) : 100 + gen.below(600);
    for (std::size_t m = 0; m < count; ++m) {
      std::string guide;
      for (std::size_t i = 0; i < length; ++i) guide += gen.base();
      motifs["g" + std::to_string(m)] = guide;
    }
    if (gen.chance(0.3)) motifs["twin"] = motifs.begin()->second;  // one code, two motifs
    const MotifSearch plain = build_motif_search(motifs, budget, rc, kNoPieceSets);
    std::vector<MotifSearch> cuts;
    cuts.push_back(build_motif_search(motifs, budget, rc));
    for (int extra = 0; extra <= 5; ++extra)
      cuts.push_back(build_motif_search(motifs, budget, rc, extra));
    for (const std::string& seq : gen.records(motifs, budget, 3)) {
      const std::vector<std::string> want = table_free_sites(plain, seq);
      for (std::size_t c = 0; c < cuts.size(); ++c) {
        // Up to 8 patterns of 10 bases or fewer go to a table of windows instead.
        ASSERT_TRUE(c == 0 || !cuts[c].piece_sets.empty() ||
                    (length <= 10 && motifs.size() * (rc ? 2 : 1) <= 8))
            << "round " << round;
        const std::vector<std::string> got = table_free_sites(cuts[c], seq);
        if (got != want)
          FAIL() << "round " << round << ", " << count << " guides of " << length << ", budget "
                 << budget << (rc ? " rc" : " norc") << ", cut "
                 << (c == 0 ? std::string("chosen") : "e + " + std::to_string(c)) << ", record of "
                 << seq.size() << " bytes: " << first_difference(got, want);
      }
    }
  }
}

// Windows proposed by several exact pieces are reported once, and the order
// across motifs follows the ids, not the names: "a!," < "a," < "a-,".
TEST(MotifSearchDiff, overlapping_pieces_and_name_order) {
  const MotifTable motifs = {{"a", "ACGTACGT"}, {"a!", "ACGTACGT"}, {"a-", "GTACGTAC"}};
  const std::string seq = "ACGTACGTACGTACGTACNNACGTTCGTAC";
  for (const int budget : {0, 1, 2, 3, 7, 8, 9, -1}) {
    const VariantTable table = ExpandMotifs(motifs, budget, true, kAlphabet);
    EXPECT_EQ(table_free_sites(build_motif_search(motifs, budget, true), seq),
              reference_sites(table, seq))
        << "budget " << budget;
  }
}

}  // namespace
