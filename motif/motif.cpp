#include "motif/motif.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Base pairs and the IUPAC codes' complements (R = A/G pairs with Y = C/T,
// K = G/T with M = A/C, B = not A with V = not T, D = not C with H = not G;
// S = C/G, W = A/T and N are their own), in both cases. Every other byte
// stands for itself, so that the complement is its own inverse and never
// turns a byte into N: an N in a reverse complement comes from an N.
constexpr std::array<char, 256> make_complements() {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<char>(c);
  const char pairs[] = "ATCGRYKMBVDH";
  for (int i = 0; pairs[i] != 0; i += 2)
    for (const int lower : {0, 'a' - 'A'}) {
      const char x = static_cast<char>(pairs[i] + lower),
                 y = static_cast<char>(pairs[i + 1] + lower);
      table[static_cast<unsigned char>(x)] = y;
      table[static_cast<unsigned char>(y)] = x;
    }
  return table;
}
constexpr std::array<char, 256> kComplement = make_complements();

}  // namespace

char complement(char c) { return kComplement[static_cast<unsigned char>(c)]; }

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

// The same walk on packed variants: a few bits a position, holding the rank
// of an alphabet character, or kOwn for the motif's own byte where that is
// outside the alphabet (no other byte can stand there). A motif made only of
// alphabet characters takes 2 bits a position (up to 31 bytes), any other 3
// (up to 21 bytes). Entries are found through a direct table when the codes
// are few and the walk fills a good part of them, otherwise through a flat
// open-addressed table; either keeps the millions of look-ups of a large
// budget cheap. The result is exported to the string tables.
constexpr std::uint64_t kOwn = 7;
constexpr std::uint64_t kNoCode = ~std::uint64_t{0};
constexpr unsigned kMaxDenseBits = 20;

struct CodedTables {
  std::string motif;
  std::vector<char> symbols;         // the alphabet, ascending; rank -> byte
  unsigned bits = 3;                 // bits a position: 2, or 3 with kOwn
  std::vector<std::uint32_t> dense;  // code -> entry + 1 (0: absent), when used
  std::vector<std::uint64_t> slots;  // code or kNoCode; the size is a power of two
  std::vector<std::uint32_t> slot_entry;
  std::vector<std::uint64_t> codes;  // entry -> code
  std::vector<int> levels;           // entry -> level
  std::vector<std::string> labels;   // entry -> label
};

std::size_t slot_of(const CodedTables& ct, std::uint64_t code) {
  const std::size_t mask = ct.slots.size() - 1;
  std::size_t s = static_cast<std::size_t>((code * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  while (ct.slots[s] != kNoCode && ct.slots[s] != code) s = (s + 1) & mask;
  return s;
}

void grow(CodedTables& ct) {
  ct.slots.assign(ct.slots.empty() ? 1024 : ct.slots.size() * 2, kNoCode);
  ct.slot_entry.assign(ct.slots.size(), 0);
  for (std::uint32_t e = 0; e < ct.codes.size(); ++e) {
    const std::size_t s = slot_of(ct, ct.codes[e]);
    ct.slots[s] = ct.codes[e];
    ct.slot_entry[s] = e;
  }
}

// The entry of `code`, added with `level` and an empty label when absent;
// `added` tells which.
std::uint32_t find_or_add(CodedTables& ct, std::uint64_t code, int level, bool& added) {
  const auto e = static_cast<std::uint32_t>(ct.codes.size());
  if (!ct.dense.empty()) {
    std::uint32_t& d = ct.dense[code];
    added = d == 0;
    if (!added) return d - 1;
    d = e + 1;
  } else {
    if (2 * (ct.codes.size() + 1) > ct.slots.size()) grow(ct);
    const std::size_t s = slot_of(ct, code);
    added = ct.slots[s] == kNoCode;
    if (!added) return ct.slot_entry[s];
    ct.slots[s] = code;
    ct.slot_entry[s] = e;
  }
  ct.codes.push_back(code);
  ct.levels.push_back(level);
  ct.labels.emplace_back();
  return e;
}

bool encode(const CodedTables& ct, const std::string& v, std::uint64_t& code) {
  if (v.size() != ct.motif.size()) return false;
  code = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::uint64_t digit = kOwn;
    const auto at = std::find(ct.symbols.begin(), ct.symbols.end(), v[i]);
    if (at != ct.symbols.end())
      digit = static_cast<std::uint64_t>(at - ct.symbols.begin());
    else if (v[i] != ct.motif[i] || ct.bits == 2)
      return false;
    code |= digit << (ct.bits * i);
  }
  return true;
}

std::string decode(const CodedTables& ct, std::uint64_t code) {
  std::string v = ct.motif;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::uint64_t digit = (code >> (ct.bits * i)) & ((1u << ct.bits) - 1);
    if (ct.bits == 2 || digit != kOwn) v[i] = ct.symbols[digit];
  }
  return v;
}

void coded_walk(CodedTables& ct, std::uint32_t r_entry, int b) {
  const std::uint64_t r = ct.codes[r_entry];
  const std::string base_label = ct.labels[r_entry];
  for (std::size_t i = 0; i < ct.motif.size(); ++i) {
    const unsigned shift = static_cast<unsigned>(ct.bits * i);
    const std::uint64_t digit_mask = (std::uint64_t{1} << ct.bits) - 1;
    const std::uint64_t old_digit = (r >> shift) & digit_mask;
    const char old = ct.bits == 3 && old_digit == kOwn ? ct.motif[i] : ct.symbols[old_digit];
    const std::string group_head = "," + std::string(1, old) + int2str(static_cast<int>(i) + 1);
    for (std::uint64_t x = 0; x < ct.symbols.size(); ++x) {
      if (x == old_digit) continue;
      const std::uint64_t t = (r & ~(digit_mask << shift)) | (x << shift);
      bool added;
      const std::uint32_t e = find_or_add(ct, t, b, added);
      if (!added) {
        if (ct.levels[e] >= b) continue;
        ct.levels[e] = b;
      }
      // No reference into the tables is held across the nested call, which
      // may grow them.
      std::string& label = ct.labels[e];
      label.reserve(base_label.size() + group_head.size() + 1);
      label.assign(base_label).append(group_head).push_back(ct.symbols[x]);
      if (b >= 2) coded_walk(ct, e, b - 1);
    }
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
  const bool all_in_alphabet =
      std::all_of(seq.begin(), seq.end(), [&](char c) { return alphabet.count(c) != 0; });
  const unsigned bits = all_in_alphabet && alphabet.size() <= 4 ? 2 : 3;
  if (bits * seq.size() > 63 || alphabet.size() >= kOwn) {
    walk(labels, levels, seq, budget, alphabet);
    return;
  }
  CodedTables ct;
  ct.motif = seq;
  ct.symbols.assign(alphabet.begin(), alphabet.end());
  ct.bits = bits;
  const unsigned code_bits = bits * static_cast<unsigned>(seq.size());
  if (code_bits <= kMaxDenseBits &&
      8 * neighbourhood_size(seq, budget, std::uint64_t{1} << kMaxDenseBits) >=
          (std::uint64_t{1} << code_bits))
    ct.dense.assign(std::size_t{1} << code_bits, 0);
  // Entries the walk can reach are taken over; any other key stays as it is.
  for (const auto& [key, level] : levels) {
    std::uint64_t code;
    if (!encode(ct, key, code)) continue;
    bool added;
    const std::uint32_t e = find_or_add(ct, code, level, added);
    ct.labels[e] = labels[key];
  }
  std::uint64_t seed = 0;
  encode(ct, seq, seed);
  bool added;
  coded_walk(ct, find_or_add(ct, seed, budget, added), budget);
  labels.reserve(labels.size() + ct.codes.size());
  levels.reserve(levels.size() + ct.codes.size());
  for (std::uint32_t e = 0; e < ct.codes.size(); ++e) {
    std::string key = decode(ct, ct.codes[e]);
    levels[key] = ct.levels[e];
    labels[std::move(key)] = std::move(ct.labels[e]);
  }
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

namespace {

// ExpandMotifs, with the origins recorded when `origins` is set.
VariantTable expand(const MotifTable& motifs, int budget, bool rc, const Alphabet& alphabet,
                    VariantOrigins* origins) {
  VariantTable forward;
  LabelTable labels;
  LevelTable levels;
  if (origins) origins->clear();
  std::uint32_t m = 0;
  for (const auto& [name, seq] : motifs) {
    const int b =
        budget > 0 ? std::min<long long>(budget, static_cast<long long>(seq.size())) : budget;
    mismatches(labels, levels, seq, b, alphabet);
    // All keys of one motif have its length, so its ids are distinct and the
    // order of insertion only matters across motifs: a later motif's id wins.
    for (const auto& [variant, label] : labels) {
      std::string id = name + "," + variant + label;
      if (origins) (*origins)[id] = {m, label_groups(label), false};
      forward[std::move(id)] = variant;
    }
    labels.clear();
    levels.clear();
    ++m;
  }
  if (!rc) return forward;
  // The loop walks the forward table, not the result, so that no
  // reverse-complement entry is complemented again.
  VariantTable result = forward;
  // Kept apart too: a reverse-complement id may be a forward one ("m,A,rc").
  const VariantOrigins forward_origins = origins ? *origins : VariantOrigins();
  for (const auto& [id, variant] : forward) {
    if (origins) {
      VariantOrigin origin = forward_origins.at(id);
      origin.rc = true;
      (*origins)[id + ",rc"] = origin;
    }
    result[id + ",rc"] = reverseComplement(variant);
  }
  return result;
}

}  // namespace

VariantTable ExpandMotifs(const MotifTable& motifs, int budget, bool rc, Alphabet alphabet) {
  return expand(motifs, budget, rc, alphabet, nullptr);
}

VariantTable ExpandMotifs(const MotifTable& motifs, int budget, bool rc, Alphabet alphabet,
                          VariantOrigins& origins) {
  return expand(motifs, budget, rc, alphabet, &origins);
}

std::uint32_t label_groups(const std::string& label) {
  std::uint32_t groups = 0;
  std::size_t i = 0;
  // Each group: ',', the old byte (any byte), the digits, the new byte.
  while (i + 1 < label.size() && label[i] == ',') {
    i += 2;
    while (i < label.size() && label[i] >= '0' && label[i] <= '9') ++i;
    ++i;
    ++groups;
  }
  return groups;
}
