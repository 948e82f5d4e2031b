// The per-record scan: for an arbitrary motif table, budget and sequence, the
// sites scan_record reports are exactly those of one findall per variant-table
// entry, in table order and then by offset, and findall's are every offset at
// which the variant's bytes occur. This guards any faster scanner behind the
// same interface: empty variants, variants longer than the sequence, repeated
// variant sequences under different ids, and bytes other than A, C, G, T.
// Unless one motif name is another's followed by a comma (table_free), the
// table-free search must give the same sites, ids and variants, whichever way it cuts motifs of
// bases into pieces, and the table size it prints must be the built table's.
//
// Input: a byte for the budget (-2 to 6) and the switch, a byte for the motif
// count, per motif a name length, name bytes, a sequence length (up to 40 for
// budgets below 2, fewer above so that the built table stays small) and
// sequence bytes (motif_byte: mostly A, C, G, T, else N, lower case, IUPAC
// codes, U and a few stray bytes), then the target sequence, read by
// base_or_odd (mostly A, C, G, T).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "motif/motif.h"
#include "scan/seed/seed.h"
#include "scan/table/table.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::size_t kMaxSequence = 1024;

std::vector<std::int64_t> every_offset(std::string_view seq, std::string_view pattern) {
  std::vector<std::int64_t> offsets;
  for (std::size_t at = 0; at + pattern.size() <= seq.size(); ++at)
    if (seq.compare(at, pattern.size(), pattern) == 0)
      offsets.push_back(static_cast<std::int64_t>(at));
  return offsets;
}

char motif_byte(std::uint8_t c) {
  static const char odd[32] = {'N', 'N', 'N',  'n',  'a', 'c', 'g', 't',  'R',    'Y', 'K',
                               'M', 'S', 'W',  'B',  'D', 'H', 'V', 'r',  'y',    's', 'w',
                               'U', 'u', '\r', '\t', ' ', '-', '*', '\0', '\xff', '.'};
  return c < 0xc0 ? "ACGT"[c % 4] : odd[c % 32];
}

// Longest motif read for a budget: the built table is searched entry by entry.
unsigned longest_motif(int budget) {
  switch (budget) {
    case 2:
      return 16;
    case 3:
      return 10;
    case 4:
      return 8;
    case 5:
      return 7;
    case 6:
      return 7;
    default:
      return 40;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  const std::uint8_t settings = bytes.byte();
  const int budget = static_cast<int>(settings % 9) - 2;
  const bool rc = (settings / 9) % 2 == 1;
  MotifTable motifs;
  for (unsigned k = 1 + bytes.below(4); k > 0; --k) {
    std::string name;
    for (unsigned n = bytes.below(3); n > 0; --n) name += static_cast<char>(bytes.byte());
    std::string seq;
    // Long patterns (a scanner may pack up to 32 bases in a word, and treat
    // longer ones apart) where the budget keeps the table small.
    for (unsigned n = bytes.below(longest_motif(budget) + 1); n > 0; --n)
      seq += motif_byte(bytes.byte());
    motifs[name] = seq;
  }
  std::string seq;
  for (const char c : bytes.rest().substr(0, kMaxSequence))
    seq += base_or_odd(static_cast<std::uint8_t>(c));

  Alphabet alphabet;
  for (const char c : std::string("ACGT")) alphabet.insert(c);
  const VariantTable variants = ExpandMotifs(motifs, budget, rc, alphabet);
  const ScanIndex index = build_index(variants);
  require(index.ids.size() == variants.size() && index.variants.size() == variants.size(),
          "the index has one entry per variant");

  std::vector<Site> want;
  std::set<std::string> checked;
  std::uint32_t entry = 0;
  for (const auto& entry_pair : variants) {
    // Named parts: lambdas cannot capture structured bindings in C++17.
    const std::string& id = entry_pair.first;
    const std::string& variant = entry_pair.second;
    require(index.ids[entry] == id && index.variants[entry] == variant,
            "index entries are numbered in table order", [&] { return shown(id); });
    const std::vector<std::int64_t> offsets = findall(seq, variant);
    if (checked.insert(variant).second)
      require(offsets == every_offset(seq, variant),
              "findall gives every offset of the pattern, ascending",
              [&] { return shown(variant); });
    for (const std::int64_t offset : offsets) want.push_back({entry, offset});
    ++entry;
  }

  std::vector<Site> sites(3, Site{7, 7});  // stale sites must be replaced
  scan_record(index, seq, sites);
  require(sites.size() == want.size(), "the scan reports one site per findall offset",
          [&] { return std::to_string(sites.size()) + " vs " + std::to_string(want.size()); });
  for (std::size_t i = 0; i < sites.size(); ++i)
    require(sites[i].entry == want[i].entry && sites[i].offset == want[i].offset,
            "the scan's sites are findall's, by entry, then by offset", [&] {
              return "site " + std::to_string(i) + ": entry " + std::to_string(sites[i].entry) +
                     " offset " + std::to_string(sites[i].offset) + ", want entry " +
                     std::to_string(want[i].entry) + " offset " + std::to_string(want[i].offset);
            });

  if (!table_free(motifs)) return 0;
  require(table_size(motifs, budget, rc, ~std::uint64_t{0}) == variants.size(),
          "the printed table size is the built table's",
          [&] { return std::to_string(variants.size()) + " entries"; });
  std::vector<std::string> want_lines;
  for (const Site& site : want)
    want_lines.push_back(std::to_string(site.offset) + "\t" + index.ids[site.entry] + "\t" +
                         index.variants[site.entry]);
  // The search as the run builds it, then with every motif of bases cut into
  // piece sets of e + 1 to e + 4 pieces, whatever their count.
  for (const int extra : {kChoosePieces, 0, 1, 2, 3}) {
    const MotifSearch search = build_motif_search(motifs, budget, rc, extra);
    std::vector<MotifSite> found(2, MotifSite{5, 5, 5});  // stale sites must be replaced
    search_record(search, seq, found);
    require(found.size() == want_lines.size(), "the table-free search finds the table's sites",
            [&] {
              return std::to_string(found.size()) + " vs " + std::to_string(want_lines.size()) +
                     ", cut " + std::to_string(extra);
            });
    for (std::size_t i = 0; i < found.size(); ++i) {
      std::string line = std::to_string(found[i].offset) + "\t";
      append_entry(search, seq, found[i], line);
      require(line == want_lines[i], "the table-free sites are the table's, in its order", [&] {
        return "site " + std::to_string(i) + ": " + shown(line) + ", want " + shown(want_lines[i]) +
               ", cut " + std::to_string(extra);
      });
    }
  }
  return 0;
}
