// The variant table for small random motif tables and budgets -1 to 3.
// Properties, for every motif m of length L and budget b:
//  - mismatches leaves exactly the sequences within min(b, L) substitutions of
//    m (one for b < 0), where a substituted position holds an alphabet
//    character other than m's: the count formula, 3 ways at an A, C, G or T
//    and 4 at any other byte, which neighbourhood_size also gives;
//  - each label has one group ",<m[p]><p+1><v[p]>" per differing position p,
//    in ascending position order; levels are b for the motif and single
//    substitutions, b - d + 1 for d substitutions (every level b when b < 0);
//  - ExpandMotifs holds, for comma-free names (whose ids cannot collide), one
//    forward id per variant, "name,variant" + label, mapped to the variant,
//    and with rc the same id + ",rc" mapped to its reverse complement; the
//    entry count is the formula's sum, doubled with rc. With commas in names
//    ids may collide, so the count can only be lower.
//
// Input: a byte for the budget and the switch, a byte for the motif count,
// then per motif a name length, name bytes, a sequence length (up to 6, or
// 12 for budgets up to 1) and sequence bytes (base_or_odd: mostly A, C, G, T, never a comma).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "motif/motif.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

bool in_alphabet(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

std::uint64_t count_formula(const std::string& m, int b) {
  const std::size_t depth =
      b < 0 ? 1 : std::min<std::size_t>(static_cast<std::size_t>(b), m.size());
  std::vector<std::uint64_t> ways(depth + 1, 0);  // ways[d]: d positions substituted
  ways[0] = 1;
  for (const char c : m)
    for (std::size_t d = depth; d >= 1; --d) ways[d] += ways[d - 1] * (in_alphabet(c) ? 3 : 4);
  std::uint64_t total = 0;
  for (const std::uint64_t w : ways) total += w;
  return total;
}

std::string label_of(const std::string& m, const std::string& v) {
  std::string label;
  for (std::size_t p = 0; p < m.size(); ++p)
    if (v[p] != m[p]) label += "," + std::string(1, m[p]) + std::to_string(p + 1) + v[p];
  return label;
}

// Base pairs and IUPAC pairs in both cases; every other byte unchanged.
std::string reverse_complement(const std::string& s) {
  const std::string from = "ACGTRYKMBVDHacgtrykmbvdh", to = "TGCAYRMKVBHDtgcayrmkvbhd";
  std::string out;
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    const std::size_t at = from.find(*it);
    out += at == std::string::npos ? *it : to[at];
  }
  return out;
}

void check_motif(const std::string& m, int b, const Alphabet& alphabet) {
  LabelTable labels;
  LevelTable levels;
  mismatches(labels, levels, m, b, alphabet);
  const auto detail = [&] { return "motif " + shown(m) + " budget " + std::to_string(b); };
  const std::uint64_t want = b == 0 ? 1 : count_formula(m, b);
  require(labels.size() == want && levels.size() == want, "the tables hold the formula's count",
          [&] {
            return detail() + ": " + std::to_string(labels.size()) + " vs " + std::to_string(want);
          });
  require(neighbourhood_size(m, b, UINT64_MAX) == want, "neighbourhood_size is the formula",
          detail);

  const std::size_t most = b < 0 ? 1 : static_cast<std::size_t>(b);
  for (const auto& entry : labels) {
    // Named parts: lambdas cannot capture structured bindings in C++17.
    const std::string& v = entry.first;
    const std::string& label = entry.second;
    require(v.size() == m.size(), "a variant has the motif's length",
            [&] { return detail() + " " + shown(v); });
    std::size_t d = 0;
    for (std::size_t p = 0; p < m.size(); ++p) {
      if (v[p] == m[p]) continue;
      ++d;
      require(in_alphabet(v[p]), "a substituted position holds an alphabet character",
              [&] { return detail() + " " + shown(v); });
    }
    require(d <= most, "a variant is within the budget", [&] { return detail() + " " + shown(v); });
    require(label == label_of(m, v), "a label names each substitution once, in position order",
            [&] { return detail() + " " + shown(v) + " " + shown(label); });
    const auto level = levels.find(v);
    require(level != levels.end(), "both tables hold the same keys", detail);
    const int want_level = b < 0 || d <= 1 ? b : b - static_cast<int>(d) + 1;
    require(level->second == want_level, "a level is the budget it was last written at",
            [&] { return detail() + " " + shown(v) + " level " + std::to_string(level->second); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  const std::uint8_t settings = bytes.byte();
  const int budget = static_cast<int>(settings % 5) - 1;
  const bool rc = (settings / 5) % 2 == 1;
  MotifTable motifs;
  const unsigned count = 1 + bytes.below(3);
  for (unsigned k = 0; k < count; ++k) {
    std::string name;
    for (unsigned n = bytes.below(4); n > 0; --n) name += static_cast<char>(bytes.byte());
    std::string seq;
    // Up to 12 bytes (two-digit positions) where the budget keeps it cheap.
    for (unsigned n = bytes.below(budget <= 1 ? 13 : 7); n > 0; --n) {
      seq += base_or_odd(bytes.byte());
    }
    motifs[name] = seq;
  }
  Alphabet alphabet;
  for (const char c : std::string("ACGT")) alphabet.insert(c);

  std::uint64_t want = 0;
  bool commas = false;
  for (const auto& [name, seq] : motifs) {
    check_motif(seq, budget, alphabet);
    want += budget == 0 ? 1 : count_formula(seq, budget);
    commas = commas || name.find(',') != std::string::npos;
  }
  if (rc) want *= 2;

  const VariantTable variants = ExpandMotifs(motifs, budget, rc, alphabet);
  if (commas) {
    require(variants.size() <= want, "colliding ids only lower the count");
    return 0;
  }
  require(variants.size() == want, "the variant table holds the formula's count",
          [&] { return std::to_string(variants.size()) + " vs " + std::to_string(want); });
  for (const auto& entry : variants) {
    const std::string& id = entry.first;
    const std::string& value = entry.second;
    const std::size_t comma = id.find(',');
    require(comma != std::string::npos, "an id holds a comma", [&] { return shown(id); });
    const auto motif = motifs.find(id.substr(0, comma));
    require(motif != motifs.end(), "an id begins with a motif name", [&] { return shown(id); });
    const std::string& m = motif->second;
    const std::string v = id.substr(comma + 1, m.size());
    std::string tail = id.substr(std::min(id.size(), comma + 1 + m.size()));
    // A label's last group ends in a digit and a character, never in ",rc".
    const bool is_rc = tail.size() >= 3 && tail.compare(tail.size() - 3, 3, ",rc") == 0;
    if (is_rc) tail.resize(tail.size() - 3);
    require(!is_rc || rc, "reverse-complement entries only with the switch",
            [&] { return shown(id); });
    require(v.size() == m.size() && tail == label_of(m, v), "an id is name, variant and label",
            [&] { return shown(id); });
    require(value == (is_rc ? reverse_complement(v) : v),
            "a forward entry maps to its variant, an rc entry to its reverse complement",
            [&] { return shown(id) + " -> " + shown(value); });
  }
  return 0;
}
