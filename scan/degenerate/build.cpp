// scan/degenerate/build.cpp - a CodeSearch from the motifs: groups of one
// window length, per strand the pieces' keys and the patterns' planes, and
// the window tables of short windows.
#include <algorithm>
#include <map>

#include "motif/iupac.h"
#include "scan/bits.h"
#include "scan/codes.h"
#include "scan/estimate.h"
#include "scan/degenerate/degenerate_parts.h"

using namespace degenerate_parts;

namespace {

// A piece whose key stands for more base sequences than this is not entered:
// its motif is verified in every window instead.
constexpr std::uint64_t kMaxKeyInstances = 256;
// Window tables: windows of at most this many bases, at most this many
// (window, pattern) checks to build one and at most this many sites in it.
constexpr std::uint32_t kMaxTableWindow = 10;
constexpr std::uint64_t kMaxTableChecks = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxTableRefs = std::uint64_t{1} << 22;

void set_bit(std::vector<std::uint64_t>& words, std::size_t at) {
  words[at >> 6] |= std::uint64_t{1} << (at & 63);
}

// The keys (lo bits, then hi bits above them) of every base sequence a run of
// base sets stands for.
std::vector<std::uint32_t> key_instances(const std::vector<BaseSet>& sets) {
  std::vector<std::uint32_t> keys{0};
  const std::uint32_t n = static_cast<std::uint32_t>(sets.size());
  for (std::uint32_t j = 0; j < n; ++j) {
    std::vector<std::uint32_t> next;
    for (const std::uint32_t key : keys)
      for (std::uint32_t b = 0; b < 4; ++b)
        if (sets[j] & (1u << b)) next.push_back(key | ((b & 1) << j) | ((b >> 1) << (n + j)));
    keys.swap(next);
  }
  return keys;
}

// Builds one strand of a group. `sets` are the strand's window sets, `counted`
// and `seed` flag window positions, [motif_begin, motif_begin + L) is where
// the motif lies in the window.
void build_strand(CodeStrand& strand, const CodeGroup& group, std::uint32_t motif_begin,
                  std::uint32_t motif_length, std::size_t motifs_in_group) {
  const std::uint32_t pieces = group.budget + 1;
  const std::uint32_t step = motif_length / pieces;
  std::uint32_t kl = 0;
  if (step > 0) {
    // A key of log4(motifs) + 4 bases leaves about one candidate in 256
    // windows per piece for random text.
    std::uint32_t wanted = 4;
    for (std::size_t n = motifs_in_group; n > 1; n = (n + 3) / 4) ++wanted;
    kl = std::min({step, kMaxKey, wanted});
  }
  strand.key_length = kl;
  if (kl == 0) {
    for (std::uint32_t p = 0; p < strand.patterns.size(); ++p) strand.always.push_back(p);
    return;
  }
  const std::uint32_t longer = motif_length % pieces;
  const std::size_t keys = std::size_t{1} << (2 * kl);
  strand.key_masks.assign(std::size_t{pieces} * group.words, 0);
  for (std::uint32_t k = 0; k < pieces; ++k) {
    const std::uint32_t start = motif_begin + k * step + std::min(k, longer);
    strand.key_start.push_back(start);
    for (std::uint32_t j = 0; j < kl; ++j) {
      const std::size_t at = start + j;
      strand.key_masks[k * group.words + (at >> 6)] |= std::uint64_t{1} << (at & 63);
    }
  }
  // Counting sort of (piece, key) -> pattern.
  std::vector<std::vector<std::uint32_t>> instances(strand.patterns.size() * pieces);
  std::vector<bool> entered(strand.patterns.size(), true);
  for (std::uint32_t p = 0; p < strand.patterns.size(); ++p) {
    const CodePattern& pattern = strand.patterns[p];
    for (std::uint32_t k = 0; k < pieces && entered[p]; ++k) {
      std::vector<BaseSet> sets(kl);
      std::uint64_t count = 1;
      for (std::uint32_t j = 0; j < kl; ++j) {
        const std::size_t at = strand.key_start[k] + j;
        BaseSet s = 0;
        for (std::uint32_t b = 0; b < 4; ++b)
          if ((pattern.planes[b * group.words + (at >> 6)] >> (at & 63)) & 1) s |= 1u << b;
        sets[j] = s;
        count *= static_cast<std::uint64_t>(__builtin_popcount(s));
        if (count > kMaxKeyInstances) break;
      }
      if (count > kMaxKeyInstances)
        entered[p] = false;
      else
        instances[p * pieces + k] = key_instances(sets);
    }
    if (!entered[p]) strand.always.push_back(p);
  }
  strand.begin.assign(pieces * keys + 1, 0);
  for (std::uint32_t p = 0; p < strand.patterns.size(); ++p)
    if (entered[p])
      for (std::uint32_t k = 0; k < pieces; ++k)
        for (const std::uint32_t key : instances[p * pieces + k])
          ++strand.begin[k * keys + key + 1];
  for (std::size_t i = 1; i < strand.begin.size(); ++i) strand.begin[i] += strand.begin[i - 1];
  strand.refs.resize(strand.begin.back());
  std::vector<std::uint32_t> fill(strand.begin.begin(), strand.begin.end() - 1);
  for (std::uint32_t p = 0; p < strand.patterns.size(); ++p)
    if (entered[p])
      for (std::uint32_t k = 0; k < pieces; ++k)
        for (const std::uint32_t key : instances[p * pieces + k])
          strand.refs[fill[k * keys + key]++] = p;
  // One-word patterns are copied beside their refs, the pattern's index in
  // word 6: a bucket's candidates are verified from consecutive memory.
  if (group.words == 1)
    for (const std::uint32_t p : strand.refs) {
      const auto from = strand.one_word.begin() + 8 * static_cast<std::ptrdiff_t>(p);
      strand.ref_words.insert(strand.ref_words.end(), from, from + 8);
      strand.ref_words[strand.ref_words.size() - 2] = p;
    }
}

}  // namespace

CodeSearch build_code_search(const std::vector<std::string>& names,
                             const std::vector<std::string>& codes, int budget, bool rc,
                             const CodeRules& rules) {
  CodeSearch search;
  search.names = names;
  search.rc = rc;
  search.rules = rules;
  read_codes(search.rules.pam);
  const std::string& pam = search.rules.pam;
  const std::uint32_t pl = static_cast<std::uint32_t>(pam.size());
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_length;
  for (std::uint32_t m = 0; m < codes.size(); ++m) {
    std::string motif = codes[m];
    read_codes(motif);
    search.patterns.push_back(search.rules.pam5 ? pam + motif : motif + pam);
    const std::uint32_t length = static_cast<std::uint32_t>(search.patterns.back().size());
    search.longest_window = std::max<std::size_t>(search.longest_window, length);
    if (length == 0)
      search.empty.push_back(m);
    else
      by_length[length].push_back(m);
  }
  // Motifs in the order of their names followed by a comma: the order of
  // their ids.
  std::vector<std::uint32_t> by_id(names.size());
  for (std::uint32_t m = 0; m < by_id.size(); ++m) by_id[m] = m;
  std::sort(by_id.begin(), by_id.end(),
            [&](std::uint32_t a, std::uint32_t b) { return names[a] + "," < names[b] + ","; });
  search.id_rank.resize(names.size());
  for (std::uint32_t r = 0; r < by_id.size(); ++r) search.id_rank[by_id[r]] = r;
  search.by_rank = by_id;
  for (const auto& entry : by_length) {
    // Not a structured binding: lambdas below capture the length.
    const std::uint32_t length = entry.first;
    const std::vector<std::uint32_t>& members = entry.second;
    CodeGroup group;
    group.length = length;
    group.words = (length + 63) / 64;
    const std::uint32_t motif_length = length - pl;
    group.budget = static_cast<std::uint32_t>(code_budget(budget, motif_length));
    const auto [seed_begin, seed_length] = seed_span(search.rules, motif_length);
    const std::uint32_t motif_begin = search.rules.pam5 ? pl : 0;
    for (const bool reverse : {false, true}) {
      if (reverse && !rc) break;
      CodeStrand strand;
      strand.rc = reverse;
      // Window position of P position i.
      const auto place = [&](std::uint32_t i) { return reverse ? length - 1 - i : i; };
      for (std::uint32_t i = 0; i < pl; ++i) {
        const std::uint32_t at = search.rules.pam5 ? i : motif_length + i;
        const BaseSet s = kIupacSet[static_cast<unsigned char>(pam[i])];
        strand.pam.emplace_back(place(at), reverse ? complement_set(s) : s);
      }
      for (const std::uint32_t m : members) {
        const std::string& p = search.patterns[m];
        CodePattern pattern;
        pattern.motif = m;
        pattern.planes.assign(4 * std::size_t{group.words}, 0);
        pattern.counted.assign(group.words, 0);
        pattern.seed.assign(group.words, 0);
        for (std::uint32_t i = 0; i < length; ++i) {
          BaseSet s = kIupacSet[static_cast<unsigned char>(p[i])];
          if (reverse) s = complement_set(s);
          const std::uint32_t at = place(i);
          for (std::uint32_t b = 0; b < 4; ++b)
            if (s & (1u << b)) set_bit(pattern.planes, b * std::size_t{group.words} * 64 + at);
          const bool in_motif = i >= motif_begin && i < motif_begin + motif_length;
          if (!in_motif) continue;
          set_bit(pattern.counted, at);
          const std::uint32_t j = i - motif_begin;
          if (j >= seed_begin && j < seed_begin + seed_length) set_bit(pattern.seed, at);
        }
        if (group.words == 1) {
          for (std::uint32_t b = 0; b < 4; ++b) strand.one_word.push_back(pattern.planes[b]);
          strand.one_word.push_back(pattern.counted[0]);
          strand.one_word.push_back(pattern.seed[0]);
          strand.one_word.resize(strand.one_word.size() + 2);  // a cache line's 8 words
        }
        strand.patterns.push_back(std::move(pattern));
      }
      // The motif's place in the strand's window.
      const std::uint32_t begin = reverse ? length - motif_begin - motif_length : motif_begin;
      build_strand(strand, group, begin, motif_length, members.size());
      group.strands.push_back(std::move(strand));
    }
    search.groups.push_back(std::move(group));
  }
  build_window_tables(search);
  return search;
}

namespace {

// Whether the window of `length` bases with code `code` (scan/codes.h
// order) is a site of the one-word pattern q (its 8 words) on a strand with
// PAM `pam`.
bool table_site(const std::uint64_t* q, std::uint64_t code, std::uint32_t length,
                const std::vector<std::pair<std::uint32_t, std::uint8_t>>& pam,
                std::uint32_t budget, std::uint32_t seed_limit) {
  std::uint64_t l = 0, h = 0;
  for (std::uint32_t j = 0; j < length; ++j) {
    const std::uint64_t b = (code >> (2 * (length - 1 - j))) & 3;
    l |= (b & 1) << j;
    h |= (b >> 1) << j;
  }
  for (const auto& [at, set] : pam)
    if (((in_set(set, l, h) >> at) & 1) == 0) return false;
  const std::uint64_t a = ~h & ~l, c = ~h & l, g = h & ~l, t = h & l;
  const std::uint64_t miss = ~((a & q[0]) | (c & q[1]) | (g & q[2]) | (t & q[3])) & q[4];
  return static_cast<std::uint32_t>(__builtin_popcountll(miss)) <= budget &&
         static_cast<std::uint32_t>(__builtin_popcountll(miss & q[5])) <= seed_limit;
}

}  // namespace

void build_window_tables(CodeSearch& search) {
  const std::uint32_t seed_limit = static_cast<std::uint32_t>(
      std::min<std::size_t>(search.rules.seeded ? search.rules.seed_limit : 0, 0xffffffffu));
  for (CodeGroup& group : search.groups) {
    if (group.length > kMaxTableWindow) continue;
    const std::uint64_t codes = std::uint64_t{1} << (2 * group.length);
    std::uint64_t checks = 0;
    for (const CodeStrand& strand : group.strands) checks += codes * strand.patterns.size();
    if (checks > kMaxTableChecks) continue;
    std::vector<std::uint64_t> any((codes + 63) / 64, 0);
    std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> tables;
    std::size_t total = 0;
    for (const CodeStrand& strand : group.strands) {
      std::vector<std::uint32_t> begin(codes + 1, 0), refs;
      for (std::uint64_t code = 0; code < codes && total + refs.size() <= kMaxTableRefs; ++code) {
        for (std::uint32_t p = 0; p < strand.patterns.size(); ++p)
          if (table_site(&strand.one_word[8 * std::size_t{p}], code, group.length, strand.pam,
                         group.budget, seed_limit))
            refs.push_back(p);
        begin[code + 1] = static_cast<std::uint32_t>(refs.size());
        if (begin[code + 1] != begin[code]) set_bit(any, code);
      }
      total += refs.size();
      tables.emplace_back(std::move(begin), std::move(refs));
    }
    if (total > kMaxTableRefs) continue;
    group.table_any = std::move(any);
    for (std::size_t k = 0; k < tables.size(); ++k) {
      group.strands[k].table_begin = std::move(tables[k].first);
      group.strands[k].table_refs = std::move(tables[k].second);
    }
  }
  search.keyed = search.empty.empty() &&
                 search.names.size() < (std::size_t{1} << (64 - CodeSearch::kKeyRankShift)) &&
                 std::all_of(search.groups.begin(), search.groups.end(),
                             [](const CodeGroup& g) { return !g.table_any.empty(); });
  if (!search.keyed) return;
  // Each table entry's high word: the motif's rank, v and the strand.
  std::string window, oriented;
  for (CodeGroup& group : search.groups) {
    const std::uint32_t length = group.length;
    for (CodeStrand& strand : group.strands) {
      strand.table_high.resize(strand.table_refs.size());
      for (std::uint64_t code = 0; code + 1 < strand.table_begin.size(); ++code) {
        if (strand.table_begin[code] == strand.table_begin[code + 1]) continue;
        window.resize(length);
        for (std::uint32_t i = 0; i < length; ++i)
          window[i] = "ACGT"[(code >> (2 * (length - 1 - i))) & 3];
        if (strand.rc) {
          oriented.assign(window.rbegin(), window.rend());
          for (char& x : oriented) x = complement(x);
        } else {
          oriented = window;
        }
        for (std::uint32_t r = strand.table_begin[code]; r < strand.table_begin[code + 1]; ++r) {
          const std::uint32_t m = strand.patterns[strand.table_refs[r]].motif;
          const std::string& pattern = search.patterns[m];
          std::uint64_t v = 0;
          for (std::uint32_t i = 0; i < length; ++i) {
            const bool in = (kIupacSet[static_cast<unsigned char>(pattern[i])] &
                             kSequenceBase[static_cast<unsigned char>(oriented[i])]) != 0;
            v = v << 4 | kLetterRank[static_cast<unsigned char>(in ? pattern[i] : oriented[i])];
          }
          strand.table_high[r] = std::uint64_t{search.id_rank[m]} << CodeSearch::kKeyRankShift |
                                 v << 1 | (strand.rc ? 1 : 0);
        }
      }
    }
  }
}

void drop_window_tables(CodeSearch& search) {
  search.keyed = false;
  for (CodeGroup& group : search.groups) {
    group.table_any.clear();
    for (CodeStrand& strand : group.strands) {
      strand.table_begin.clear();
      strand.table_refs.clear();
      strand.table_high.clear();
    }
  }
}

CodeSearch build_code_search(const MotifTable& motifs, int budget, bool rc,
                             const CodeRules& rules) {
  std::vector<std::string> names, codes;
  for (const auto& entry : motifs) {
    names.push_back(entry.first);
    codes.push_back(entry.second);
  }
  return build_code_search(names, codes, budget, rc, rules);
}

std::uint64_t estimate_code_search_bytes(const MotifTable& motifs, int budget, bool rc,
                                         const CodeRules& rules) {
  // The window tables over 4^|P| base sequences are built only where they
  // are small.
  std::uint64_t total = std::uint64_t{24} << 20;
  for (const auto& [name, seq] : motifs) {
    const std::uint64_t length = seq.size() + rules.pam.size();
    const std::uint64_t e = estimate_edits(budget, seq.size());
    // Its four bit planes and masks, and its refs under e + 2 or more
    // pieces' keys, each a few words a base.
    const std::uint64_t strand = estimate_add(
        64, estimate_add(estimate_mul(estimate_mul(10, length), estimate_add(e, 2)),
                         estimate_short_pieces(80, e, seq.size())));
    total = estimate_add(total, estimate_motif(name.size(), length, rc, strand));
  }
  return total;
}
