// The per-record scan: sites by entry, then offset, exactly findall's.
#include "app/search.h"
#include "scan/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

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
  EXPECT_EQ(flat(sites), (Flat{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}));
  scan_record(index, "", sites);
  EXPECT_EQ(flat(sites), (Flat{{2, 0}}));
}

TEST(ScanRecord, agrees_with_findall) {
  const VariantTable table = ExpandMotifs(
      {{"m", "ACG"}, {"n", "AA"}, {"e", ""}, {"pal", "ACGT"}, {"low", "acN"}}, 1, true,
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

}  // namespace
