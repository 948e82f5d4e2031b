/*
 * Normalises IUPAC codes, words the message for a bad one, and counts the patterns a search stands
 * for without listing them. The count splits the motif's positions into seed and rest, finds for
 * each part the number of ways to replace exactly d positions, then combines the two under the
 * shared budget. Sums and products saturate at the caller's cap. code_variant_count looks its
 * codes up as they are, so they must have been through read_codes first; code_table_size does that
 * on copies.
 */
#include "motif/degenerate.h"

#include <algorithm>
#include <vector>

#include "motif/iupac.h"

std::string read_codes(std::string& codes) {
  std::string reason;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    char& c = codes[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'U') c = 'T';
    // No early exit: the bytes after the first bad one must still be normalised, and the empty
    // test keeps the first reason.
    if (reason.empty() && kIupacSet[static_cast<unsigned char>(c)] == 0)
      reason = "has '" + std::string(1, c) + "' at position " + std::to_string(i + 1) +
               ", which is not an IUPAC nucleotide code";
  }
  return reason;
}

std::string motif_codes_error(const std::string& name, std::string& codes) {
  const std::string reason = read_codes(codes);
  return reason.empty() ? reason : "motif '" + name + "' " + reason;
}

std::string pam_codes_error(std::string& codes) {
  // read_codes rewrites its argument, so the message needs a copy: 'ngx' is quoted as given,
  // though the reason names 'X'.
  const std::string given = codes;
  const std::string reason = read_codes(codes);
  return reason.empty() ? reason : "PAM '" + given + "' " + reason;
}

std::size_t code_budget(int budget, std::size_t length) {
  if (budget == 0) return 0;
  const std::size_t e = budget < 0 ? 1 : static_cast<std::size_t>(budget);
  return std::min(e, length);
}

std::pair<std::size_t, std::size_t> seed_span(const CodeRules& rules, std::size_t length) {
  if (!rules.seeded) return {0, 0};
  const std::size_t n = std::min(rules.seed_length, length);
  // A 3' PAM follows the motif, so its seed is the tail: length 20 with seed_length 8 gives {12,
  // 8}.
  return {rules.pam5 ? 0 : length - n, n};
}

namespace {

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b, std::uint64_t cap) {
  // cap - a is reached only when a < cap, so it cannot wrap.
  return a >= cap || b >= cap - a ? cap : a + b;
}

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b, std::uint64_t cap) {
  if (a == 0 || b == 0) return 0;
  // The division tests the product before it is formed; the zero case above keeps b from dividing
  // by zero.
  return a >= cap || b >= cap || a > cap / b ? cap : std::min(a * b, cap);
}

// ways[d]: the ways to replace exactly d of the positions, d <= most: the
// elementary symmetric sums of their substitution counts.
std::vector<std::uint64_t> ways(const std::vector<std::uint64_t>& offers, std::size_t most,
                                std::uint64_t cap) {
  std::vector<std::uint64_t> w(most + 1, 0);
  w[0] = 1;
  std::size_t reach = 0;
  for (const std::uint64_t offer : offers) {
    if (offer == 0) continue;
    reach = std::min(reach + 1, most);
    // Downwards, so that w[d - 1] does not yet include this position; upwards, one position could
    // be replaced twice. Offers 3 and 3 give 1, 3, 0 and then 1, 6, 9.
    for (std::size_t d = reach; d > 0; --d)
      w[d] = add_sat(w[d], mul_sat(w[d - 1], offer, cap), cap);
  }
  return w;
}

}  // namespace

std::uint64_t code_variant_count(const std::string& codes, int budget, const CodeRules& rules,
                                 std::uint64_t cap) {
  const std::size_t length = codes.size();
  const std::size_t e = code_budget(budget, length);
  const auto [seed_begin, seed_length] = seed_span(rules, length);
  std::vector<std::uint64_t> inside, outside;
  for (std::size_t i = 0; i < length; ++i) {
    const BaseSet set = kIupacSet[static_cast<unsigned char>(codes[i])];
    std::uint64_t bases = 0;
    // Each step clears the lowest set bit: R (A and G) takes two, and so offers 2.
    for (BaseSet s = set; s != 0; s &= static_cast<BaseSet>(s - 1)) ++bases;
    const std::uint64_t offer = 4 - std::min<std::uint64_t>(bases, 4);
    (i >= seed_begin && i < seed_begin + seed_length ? inside : outside).push_back(offer);
  }
  // Capping at e also keeps e - a below from going negative.
  const std::size_t seed_most = rules.seeded ? std::min(e, rules.seed_limit) : e;
  const std::vector<std::uint64_t> in = ways(inside, seed_most, cap);
  const std::vector<std::uint64_t> out = ways(outside, e, cap);
  // Partial sums of `out`: the ways with at most b mismatches outside.
  std::vector<std::uint64_t> upto(out.size());
  for (std::size_t b = 0; b < out.size(); ++b)
    upto[b] = add_sat(b > 0 ? upto[b - 1] : 0, out[b], cap);
  std::uint64_t total = 0;
  // With a mismatches in the seed, up to e - a remain outside. For AC, budget 1 and a one-base 3'
  // seed with limit 0, only a = 0 counts: 1 * (1 + 3) = 4.
  for (std::size_t a = 0; a <= seed_most; ++a)
    total = add_sat(total, mul_sat(in[a], upto[e - a], cap), cap);
  return total;
}

std::uint64_t code_table_size(const MotifTable& motifs, int budget, bool rc, const CodeRules& rules,
                              std::uint64_t cap) {
  std::uint64_t total = 0;
  for (const auto& entry : motifs) {
    std::string codes = entry.second;
    read_codes(codes);
    const std::uint64_t n = code_variant_count(codes, budget, rules, cap);
    total = add_sat(total, rc ? add_sat(n, n, cap) : n, cap);
  }
  return total;
}

std::optional<std::pair<std::string, std::string>> comma_pair(const MotifTable& motifs) {
  for (const auto& entry : motifs) {
    const std::string prefix = entry.first + ",";
    // Names starting with the prefix are contiguous from here, so one look is enough. The map
    // neighbour would not do: "a+" sorts between "a" and "a,1".
    const auto next = motifs.lower_bound(prefix);
    if (next != motifs.end() && next->first.compare(0, prefix.size(), prefix) == 0)
      return std::make_pair(entry.first, next->first);
  }
  return std::nullopt;
}
