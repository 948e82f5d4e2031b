#include "scan/degenerate/degenerate.h"

#include <algorithm>
#include <map>

#include "motif/iupac.h"
#include "scan/bits.h"
#include "scan/codes.h"

namespace {

// A piece whose key stands for more base sequences than this is not entered:
// its motif is verified in every window instead.
constexpr std::uint64_t kMaxKeyInstances = 256;
// Window tables: windows of at most this many bases, at most this many
// (window, pattern) checks to build one and at most this many sites in it.
constexpr std::uint32_t kMaxTableWindow = 10;
constexpr std::uint64_t kMaxTableChecks = std::uint64_t{1} << 24;
constexpr std::uint64_t kMaxTableRefs = std::uint64_t{1} << 22;

// The order of a byte among the letters of v (A B C D G H K M N R S T V W Y,
// byte order), so that 4 bits a letter keep v's byte order.
constexpr std::array<std::uint8_t, 256> make_letter_ranks() {
  std::array<std::uint8_t, 256> ranks{};
  const char letters[] = "ABCDGHKMNRSTVWY";
  for (std::uint8_t i = 0; letters[i] != 0; ++i) ranks[static_cast<unsigned char>(letters[i])] = i;
  return ranks;
}
constexpr std::array<std::uint8_t, 256> kLetterRank = make_letter_ranks();

// Whether at most `left` bits of x are set; takes them off `left`. Clears one
// bit per step instead of counting them: no popcount instruction is assumed.
inline bool at_most(std::uint64_t x, std::uint32_t& left) {
  for (; x != 0; x &= x - 1) {
    if (left == 0) return false;
    --left;
  }
  return true;
}

inline std::uint64_t low_bits(std::uint32_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Positions of base set `s` among 64 bytes given their code bit-planes.
inline std::uint64_t in_set(BaseSet s, std::uint64_t lo, std::uint64_t hi) {
  std::uint64_t m = 0;
  if (s & kBaseA) m |= ~hi & ~lo;
  if (s & kBaseC) m |= ~hi & lo;
  if (s & kBaseG) m |= hi & ~lo;
  if (s & kBaseT) m |= hi & lo;
  return m;
}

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

// The variant id of a site: `oriented` is the window as read against P (its
// reverse complement on the reverse strand).
std::string site_id(const std::string& name, const std::string& pattern, std::string_view oriented,
                    bool rc, std::uint32_t& mismatches) {
  std::string v = pattern, label;
  mismatches = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char base = oriented[i];
    if (kIupacSet[static_cast<unsigned char>(pattern[i])] &
        kSequenceBase[static_cast<unsigned char>(base)])
      continue;
    v[i] = base;
    label.append(",").append(1, pattern[i]).append(std::to_string(i + 1)).append(1, base);
    ++mismatches;
  }
  std::string id;
  id.reserve(name.size() + v.size() + label.size() + 4);
  id.append(name).append(",").append(v).append(label);
  if (rc) id.append(",rc");
  return id;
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

namespace {

// Appends the site of strand pattern p in the window of m bytes at text
// offset o; `oriented` is scratch.
void append_site(const CodeSearch& search, const CodeStrand& strand, std::uint32_t p,
                 std::string_view text, std::int64_t base, std::size_t o, std::size_t m,
                 std::string& oriented, std::vector<LabelledHit>& hits) {
  const CodePattern& pattern = strand.patterns[p];
  LabelledHit hit;
  hit.offset = base + static_cast<std::int64_t>(o);
  hit.length = static_cast<std::uint32_t>(m);
  hit.motif = pattern.motif;
  hit.rc = strand.rc;
  hit.window.assign(text.substr(o, m));
  if (strand.rc) {
    oriented.assign(hit.window.rbegin(), hit.window.rend());
    for (char& x : oriented) x = complement(x);
  } else {
    oriented = hit.window;
  }
  hit.id = site_id(search.names[pattern.motif], search.patterns[pattern.motif], oriented,
                   strand.rc, hit.edits);
  hits.push_back(std::move(hit));
}

// The windows of a group with window tables that are a site on some
// strand, as emit(offset, code): the window's code rolls in base by base
// (scan/codes.h order), a window holding a byte that is no base is passed
// over, and the code's bit says whether any strand has a site there.
template <typename Emit>
void table_windows(const CodeGroup& group, std::string_view text, const Emit& emit) {
  const std::size_t m = group.length, n = text.size();
  const std::uint64_t mask = length_mask(group.length);
  const std::uint64_t* const any = group.table_any.data();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::uint64_t code = 0;
  std::size_t clean = 0;  // bases since the last byte that is no base
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t c = kBaseCode[bytes[i]];
    code = ((code << 2) | (c & 3)) & mask;
    clean = c > 3 ? 0 : clean + 1;
    if (clean < m || ((any[code >> 6] >> (code & 63)) & 1) == 0) continue;
    emit(i + 1 - m, code);
  }
}

void find_by_table(const CodeSearch& search, const CodeGroup& group, std::string_view text,
                   std::int64_t base, std::vector<LabelledHit>& hits) {
  std::string oriented;
  table_windows(group, text, [&](std::size_t o, std::uint64_t code) {
    for (const CodeStrand& strand : group.strands)
      for (std::uint32_t r = strand.table_begin[code]; r < strand.table_begin[code + 1]; ++r)
        append_site(search, strand, strand.table_refs[r], text, base, o, group.length, oriented,
                    hits);
  });
}

}  // namespace

void CodeSearch::find(std::string_view text, std::int64_t base,
                      std::vector<LabelledHit>& hits) const {
  const std::size_t n = text.size();
  append_empty_sites(empty, names, rc, n, base, hits);
  if (groups.empty() || n < groups.front().length) return;
  bool planes_needed = false;
  for (const CodeGroup& group : groups) {
    if (group.length > n) break;
    if (group.table_any.empty())
      planes_needed = true;
    else
      find_by_table(*this, group, text, base, hits);
  }
  if (!planes_needed) return;

  // The text's bit-planes: the 2-bit code's low and high bit, and the bytes
  // that are no base (also every position past the end).
  const std::size_t words = n / 64 + 3;
  std::vector<std::uint64_t> lo(words, 0), hi(words, 0), bad(words, ~std::uint64_t{0});
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t w = 0; w * 64 < n; ++w) {
    const std::size_t count = std::min<std::size_t>(64, n - w * 64);
    std::uint64_t l = 0, h = 0, b = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint64_t c = kBaseCode[bytes[w * 64 + j]];
      l |= (c & 1) << j;
      h |= ((c >> 1) & 1) << j;
      b |= (c >> 2) << j;
    }
    if (count < 64) b |= ~low_bits(static_cast<std::uint32_t>(count));
    lo[w] = l;
    hi[w] = h;
    bad[w] = b;
  }

  std::vector<std::uint64_t> window;  // the window's four base planes
  std::vector<std::uint64_t> missed;  // a pattern's mismatch positions
  std::vector<std::uint64_t> clean;   // windows of bases only, bit per start
  std::string oriented;
  // Without a seed its positions are none, and any limit holds.
  const std::uint32_t seed_limit = static_cast<std::uint32_t>(
      std::min<std::size_t>(rules.seeded ? rules.seed_limit : 0, 0xffffffffu));
  for (const CodeGroup& group : groups) {
    const std::size_t m = group.length;
    if (m > n) break;
    if (!group.table_any.empty()) continue;
    const std::size_t starts = n - m + 1;
    const std::size_t start_words = (starts + 63) / 64;
    const std::uint32_t gw = group.words;
    window.assign(4 * std::size_t{gw}, 0);
    missed.assign(gw, 0);
    clean.assign(start_words, 0);
    for (std::size_t w = 0; w < start_words; ++w) {
      std::uint64_t c = w + 1 < start_words ? ~std::uint64_t{0}
                                            : low_bits(static_cast<std::uint32_t>(starts - w * 64));
      for (std::size_t q = 0; q < m && c != 0; ++q) c &= ~bits_at(bad.data(), w * 64 + q);
      clean[w] = c;
    }
    for (const CodeStrand& strand : group.strands) {
      const std::size_t keys = std::size_t{1} << (2 * strand.key_length);
      const std::uint64_t key_mask = low_bits(strand.key_length);
      for (std::size_t w = 0; w < start_words; ++w) {
        std::uint64_t c = clean[w];
        for (const auto& [at, set] : strand.pam) {
          if (c == 0) break;
          c &= in_set(set, bits_at(lo.data(), w * 64 + at), bits_at(hi.data(), w * 64 + at));
        }
        while (c != 0) {
          const std::size_t o = w * 64 + static_cast<std::size_t>(__builtin_ctzll(c));
          c &= c - 1;
          // Appends the site of pattern p at o; `missed` holds its mismatches.
          const auto emit = [&](std::uint32_t p) {
            append_site(*this, strand, p, text, base, o, m, oriented, hits);
          };
          if (gw == 1) {
            // One word: the window's planes and the patterns' stay in
            // registers, and each bucket's patterns lie side by side.
            const std::uint64_t l = bits_at(lo.data(), o), h = bits_at(hi.data(), o);
            const std::uint64_t a = ~h & ~l, cc = ~h & l, g = h & ~l, t = h & l;
            const std::uint32_t budget = group.budget;
            // The mismatches of the pattern at q, or nothing when they are
            // too many.
            const auto mismatches = [&](const std::uint64_t* q, std::uint64_t& miss) {
              miss = ~((a & q[0]) | (cc & q[1]) | (g & q[2]) | (t & q[3])) & q[4];
              std::uint32_t left = budget;
              if (!at_most(miss, left)) return false;
              left = seed_limit;
              return at_most(miss & q[5], left);
            };
            const std::size_t pieces = strand.key_start.size();
            const std::uint32_t* const begin = strand.begin.data();
            const std::uint64_t* const planes = strand.ref_words.data();
            for (std::size_t k = 0; k < pieces; ++k) {
              const std::uint32_t at = strand.key_start[k];
              const std::size_t key =
                  ((l >> at) & key_mask) | (((h >> at) & key_mask) << strand.key_length);
              const std::size_t slot = k * keys + key;
              const std::uint64_t* q = planes + 8 * std::size_t{begin[slot]};
              const std::uint64_t* const end = planes + 8 * std::size_t{begin[slot + 1]};
              for (; q != end; q += 8) {
                std::uint64_t miss;
                if (!mismatches(q, miss)) continue;
                // A site whose earlier key matched too was found there.
                bool first = true;
                for (std::size_t j = 0; j < k && first; ++j)
                  first = (miss & strand.key_masks[j]) != 0;
                if (first) emit(static_cast<std::uint32_t>(q[6]));
              }
            }
            for (const std::uint32_t p : strand.always) {
              std::uint64_t miss;
              if (mismatches(&strand.one_word[8 * std::size_t{p}], miss)) emit(p);
            }
            continue;
          }
          for (std::uint32_t t = 0; t < gw; ++t) {
            const std::uint64_t l = bits_at(lo.data(), o + 64 * t);
            const std::uint64_t h = bits_at(hi.data(), o + 64 * t);
            window[t] = ~h & ~l;
            window[gw + t] = ~h & l;
            window[2 * gw + t] = h & ~l;
            window[3 * gw + t] = h & l;
          }
          // As above, over the window's words.
          const auto verify = [&](std::uint32_t p, std::size_t piece) {
            const CodePattern& pattern = strand.patterns[p];
            std::uint32_t left = group.budget, seed_left = seed_limit;
            for (std::uint32_t t = 0; t < gw; ++t) {
              const std::uint64_t match = (window[t] & pattern.planes[t]) |
                                          (window[gw + t] & pattern.planes[gw + t]) |
                                          (window[2 * gw + t] & pattern.planes[2 * gw + t]) |
                                          (window[3 * gw + t] & pattern.planes[3 * gw + t]);
              missed[t] = ~match & pattern.counted[t];
              if (!at_most(missed[t], left) || !at_most(missed[t] & pattern.seed[t], seed_left))
                return;
            }
            for (std::size_t k = 0; k < piece; ++k) {
              bool exact = true;
              for (std::uint32_t t = 0; t < gw && exact; ++t)
                exact = (missed[t] & strand.key_masks[k * gw + t]) == 0;
              if (exact) return;
            }
            emit(p);
          };
          for (std::size_t k = 0; k < strand.key_start.size(); ++k) {
            const std::size_t at = o + strand.key_start[k];
            const std::size_t key = (bits_at(lo.data(), at) & key_mask) |
                                    ((bits_at(hi.data(), at) & key_mask) << strand.key_length);
            const std::size_t slot = k * keys + key;
            for (std::uint32_t r = strand.begin[slot]; r < strand.begin[slot + 1]; ++r)
              verify(strand.refs[r], k);
          }
          for (const std::uint32_t p : strand.always) verify(p, 0);
        }
      }
    }
  }
}

void CodeSearch::find(std::string_view text, std::int64_t base,
                      std::vector<SiteKey>& keys) const {
  const std::uint64_t at = static_cast<std::uint64_t>(base);
  for (const CodeGroup& group : groups) {
    if (group.length > text.size()) break;
    table_windows(group, text, [&](std::size_t o, std::uint64_t code) {
      const std::uint64_t low = (at + o) << kKeyWindowBits | code;
      for (const CodeStrand& strand : group.strands)
        for (std::uint32_t r = strand.table_begin[code]; r < strand.table_begin[code + 1]; ++r)
          keys.push_back({strand.table_high[r], low});
    });
  }
}

namespace {

// The window of a keyed site as it stands in the record, and as read against
// P (its reverse complement on the reverse strand).
void key_window(const CodeSearch& search, const SiteKey& key, std::string& window,
                std::string& oriented) {
  const std::size_t length = search.patterns[search.key_motif(key)].size();
  const std::uint64_t code = key.low & length_mask(CodeSearch::kKeyWindowBits / 2);
  window.resize(length);
  for (std::size_t i = 0; i < length; ++i) window[i] = "ACGT"[(code >> (2 * (length - 1 - i))) & 3];
  if (CodeSearch::key_rc(key)) {
    oriented.assign(window.rbegin(), window.rend());
    for (char& x : oriented) x = complement(x);
  } else {
    oriented = window;
  }
}

}  // namespace

void append_key_line(const CodeSearch& search, const SiteKey& key, std::string& line) {
  std::string window, oriented;
  key_window(search, key, window, oriented);
  const std::uint32_t m = search.key_motif(key);
  std::uint32_t edits = 0;
  line.append("\t")
      .append(site_id(search.names[m], search.patterns[m], oriented, CodeSearch::key_rc(key), edits))
      .append("\t")
      .append(window)
      .append("\n");
}

std::uint32_t key_edits(const CodeSearch& search, const SiteKey& key) {
  std::string window, oriented;
  key_window(search, key, window, oriented);
  const std::string& pattern = search.patterns[search.key_motif(key)];
  std::uint32_t edits = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    edits += (kIupacSet[static_cast<unsigned char>(pattern[i])] &
              kSequenceBase[static_cast<unsigned char>(oriented[i])]) == 0;
  return edits;
}

namespace {


// What orders a site as its id does (see order_record).
struct IdOrder {
  std::uint32_t rank;
  bool rc;
  std::uint64_t v;  // v's first 16 letters, 4 bits each, the first highest
  std::int64_t offset;
  std::uint32_t index;
};

}  // namespace

void order_record(const CodeSearch& search, std::int64_t length, std::vector<LabelledHit>& hits) {
  if (length == 0 && hits.empty()) search.find(std::string_view(), 0, hits);
  // The id order without comparing ids: ids of two motifs compare as their
  // names followed by a comma (neither is a prefix of the other, as no name
  // is another's followed by a comma), so by the motif's rank; within a
  // motif v has one length and decides, the label following from it, and
  // the forward site (no ",rc") comes first. v past 16 letters is compared
  // in the ids.
  std::vector<IdOrder> keys(hits.size());
  for (std::uint32_t i = 0; i < hits.size(); ++i) {
    const LabelledHit& hit = hits[i];
    const std::size_t from = search.names[hit.motif].size() + 1;
    const std::size_t letters = std::min<std::size_t>(hit.length, 16);
    std::uint64_t v = 0;
    for (std::size_t j = 0; j < letters; ++j)
      v = (v << 4) | kLetterRank[static_cast<unsigned char>(hit.id[from + j])];
    keys[i] = {search.id_rank[hit.motif], hit.rc, letters == 0 ? 0 : v << (4 * (16 - letters)),
               hit.offset, i};
  }
  std::sort(keys.begin(), keys.end(), [&](const IdOrder& a, const IdOrder& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.v != b.v) return a.v < b.v;
    const LabelledHit& x = hits[a.index];
    if (x.length > 16) {
      const LabelledHit& y = hits[b.index];
      const std::size_t from = search.names[x.motif].size() + 1;
      const int c = x.id.compare(from, x.length, y.id, from, y.length);
      if (c != 0) return c < 0;
    }
    if (a.rc != b.rc) return b.rc;
    return a.offset < b.offset;
  });
  std::vector<LabelledHit> ordered;
  ordered.reserve(hits.size());
  for (const IdOrder& key : keys) ordered.push_back(std::move(hits[key.index]));
  hits.swap(ordered);
  hits.erase(std::unique(hits.begin(), hits.end(),
                         [](const LabelledHit& a, const LabelledHit& b) {
                           return a.offset == b.offset && a.length == b.length && a.id == b.id;
                         }),
             hits.end());
}

void begin_record(CodeRecordScan& scan) { begin_pieces(scan.pieces); }

void scan_piece(const CodeSearch& search, CodeRecordScan& scan, std::string_view piece) {
  scan_piece_with(search, scan.pieces, piece);
}

void end_record(const CodeSearch& search, CodeRecordScan& scan, std::vector<LabelledHit>& sites) {
  order_record(search, scan.pieces.length, scan.pieces.hits);
  sites.swap(scan.pieces.hits);
  scan.pieces.hits.clear();
}
