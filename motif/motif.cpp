#include "motif/motif.h"

#include <algorithm>
#include <vector>

char complement(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    default: return 'N';
  }
}

std::string reverseComplement(std::string seq) {
  std::reverse(seq.begin(), seq.end());
  for (char& c : seq) c = complement(c);
  return seq;
}

std::string int2str(int n) { return std::to_string(n); }

namespace {

// The substitution process of one call on `r` with budget `b` (not 0). The
// label of r cannot change while its call runs: nested calls have lower
// budgets than r's own level, so the skip rule keeps them off r.
void walk(LabelTable& labels, LevelTable& levels, const std::string& r, int b,
          const Alphabet& alphabet) {
  const std::string base_label = labels[r];
  std::string t = r;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const char old = r[i];
    const std::string group_head = "," + std::string(1, old) + int2str(static_cast<int>(i) + 1);
    for (const char x : alphabet) {
      if (x == old) continue;
      t[i] = x;
      auto [level, inserted] = levels.try_emplace(t, b);
      if (!inserted) {
        if (level->second >= b) continue;
        level->second = b;
      }
      std::string& label = labels[t];
      label.reserve(base_label.size() + group_head.size() + 1);
      label.assign(base_label).append(group_head).push_back(x);
      if (b >= 2) walk(labels, levels, t, b - 1, alphabet);
    }
    t[i] = old;
  }
}

}  // namespace

void mismatches(LabelTable& labels, LevelTable& levels, std::string seq, int budget,
                Alphabet alphabet) {
  if (labels.find(seq) == labels.end()) {
    labels[seq] = "";
    levels[seq] = budget;
  }
  if (budget == 0) return;
  walk(labels, levels, seq, budget, alphabet);
}

std::uint64_t neighbourhood_size(const std::string& seq, int budget, std::uint64_t cap) {
  if (budget == 0) return 1;
  // A negative budget walks one level: the keys of budget 1.
  const std::size_t depth = budget < 0 ? 1 : std::min<std::size_t>(budget, seq.size());
  // ways[d]: the ways to substitute exactly d of the positions seen so far.
  std::vector<std::uint64_t> ways(depth + 1, 0);
  ways[0] = 1;
  // Both terms are at most cap; testing against cap - b keeps a + b from
  // wrapping when cap is near the top of the range.
  auto add = [cap](std::uint64_t a, std::uint64_t b) { return a > cap - b ? cap : a + b; };
  auto mul = [cap](std::uint64_t a, std::uint64_t k) { return a > cap / k ? cap : a * k; };
  for (const char c : seq) {
    const std::uint64_t k = (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? 3 : 4;
    for (std::size_t d = depth; d >= 1; --d) ways[d] = add(ways[d], mul(ways[d - 1], k));
  }
  std::uint64_t total = 0;
  for (const std::uint64_t w : ways) total = add(total, w);
  return total;
}

VariantTable ExpandMotifs(const MotifTable& motifs, int budget, bool rc, Alphabet alphabet) {
  VariantTable forward;
  LabelTable labels;
  LevelTable levels;
  for (const auto& [name, seq] : motifs) {
    const int b = budget > 0 ? std::min<long long>(budget, static_cast<long long>(seq.size()))
                             : budget;
    mismatches(labels, levels, seq, b, alphabet);
    // All keys of one motif have its length, so its ids are distinct and the
    // order of insertion only matters across motifs: a later motif's id wins.
    for (const auto& [variant, label] : labels) forward[name + "," + variant + label] = variant;
    labels.clear();
    levels.clear();
  }
  VariantTable result = forward;
  if (rc) {
    for (const auto& [id, variant] : forward) result[id + ",rc"] = reverseComplement(variant);
  }
  return result;
}
