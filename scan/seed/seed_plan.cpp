// The planning of the seed scan: each motif's patterns sent to one
// strategy (see scan/seed/seed.h) and the look-ups of each built.
#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "scan/kernels/kernels.h"
#include "scan/codes.h"
#include "scan/estimate.h"
#include "scan/seed/seed_parts.h"
#include "scan/seed/seed.h"

using namespace seed_parts;

bool table_free(const MotifTable& motifs) { return !comma_pair(motifs); }

std::uint64_t table_size(const MotifTable& motifs, int budget, bool rc, std::uint64_t cap) {
  std::uint64_t total = 0;
  for (const auto& entry : motifs) {
    const std::uint64_t n = neighbourhood_size(entry.second, budget, cap);
    total = total > cap - n ? cap : total + n;
  }
  if (rc) total = total > cap / 2 ? cap : total * 2;
  return total;
}

namespace {

bool all_bases(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return kBaseCode[static_cast<unsigned char>(c)] < 4; });
}

// The motifs in the order of their ids: every id of a motif starts with its
// name and a comma, and unless one name is another's followed by a comma
// (when the table is built instead) neither of two such prefixes is a prefix
// of the other, so they alone order the ids of two motifs. ("a!" < "a" < "a-" as names, as "a!," < "a," < "a-,".)
void order_motifs(const MotifTable& motifs, MotifSearch& search) {
  std::vector<std::pair<std::string, std::string>> ordered;
  for (const auto& [name, seq] : motifs) ordered.emplace_back(name + ",", seq);
  std::sort(ordered.begin(), ordered.end());
  for (auto& [key, seq] : ordered) {
    key.pop_back();
    search.names.push_back(std::move(key));
    search.coded.push_back(seq.size() <= 32 && all_bases(seq));
    search.motifs.push_back(std::move(seq));
  }
  search.one_word =
      search.motifs.size() <= kOneWordMotifs &&
      std::all_of(search.motifs.begin(), search.motifs.end(),
                  [](const std::string& m) { return m.size() <= kOneWordShift / 2; }) &&
      std::all_of(search.coded.begin(), search.coded.end(), [](bool c) { return c; });
}

// Motif m on one strand: its text, code and pieces.
SearchPattern make_pattern(const MotifSearch& search, std::uint32_t m, bool strand, int e) {
  SearchPattern p;
  p.text = strand ? reverseComplement(search.motifs[m]) : search.motifs[m];
  p.motif = m;
  p.rc = strand;
  p.length = static_cast<std::uint32_t>(p.text.size());
  p.packed = p.length <= 32;
  for (std::uint32_t i = 0; i < p.length && p.packed; ++i) {
    const std::uint64_t c = kBaseCode[static_cast<unsigned char>(p.text[i])];
    p.other = p.other << 2 | (c > 3 ? 1 : 0);
    p.code = p.code << 2 | (c > 3 ? 0 : c);
  }
  if (p.length > 0) {
    p.step = p.length / static_cast<std::uint32_t>(e + 1);
    p.longer = p.length % static_cast<std::uint32_t>(e + 1);
    p.seed = std::min(p.step, kMaxSeed);
  }
  return p;
}

// The seeds of the patterns, before they are built into look-ups: pieces of
// bases by length with their codes, the others by their bytes.
struct SeedPlan {
  std::vector<std::vector<std::pair<std::uint64_t, SeedRef>>> by_length =
      std::vector<std::vector<std::pair<std::uint64_t, SeedRef>>>(kMaxSeed + 1);
  std::vector<std::string> byte_texts;
  std::vector<std::vector<SeedRef>> byte_refs;
  std::unordered_map<std::string, std::uint32_t> byte_numbers;
};

void plan_seeds(const SearchPattern& p, std::uint32_t pattern, int e, SeedPlan& plan) {
  for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(e); ++k) {
    const std::string piece = p.text.substr(piece_start(p, k), piece_length(p, k));
    if (all_bases(piece)) {
      plan.by_length[piece.size()].push_back({pack(piece), {pattern, k}});
      continue;
    }
    const auto [it, added] =
        plan.byte_numbers.try_emplace(piece, static_cast<std::uint32_t>(plan.byte_texts.size()));
    if (added) {
      plan.byte_texts.push_back(piece);
      plan.byte_refs.emplace_back();
    }
    plan.byte_refs[it->second].push_back({pattern, k});
  }
}

// Sparse seeds (sorted by code): the packed engine's sampled filter finds
// them, numbered in code order.
SeedGroup sampled_seed_group(std::uint32_t length,
                             const std::vector<std::pair<std::uint64_t, SeedRef>>& seeds) {
  SeedGroup group;
  group.length = length;
  group.sampled = true;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> members;
  group.begin.assign(1, 0);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const bool new_code = i == 0 || seeds[i].first != seeds[i - 1].first;
    if (new_code && i > 0) group.begin.push_back(static_cast<std::uint32_t>(i));
    if (new_code) members.emplace_back(seeds[i].first, static_cast<std::uint32_t>(members.size()));
    group.refs.push_back(seeds[i].second);
  }
  group.begin.push_back(static_cast<std::uint32_t>(seeds.size()));
  group.engine.push_back(make_group(length, members, true));
  return group;
}

// Dense seeds (sorted by code): a direct table over all 4^length codes.
SeedGroup direct_seed_group(std::uint32_t length,
                            const std::vector<std::pair<std::uint64_t, SeedRef>>& seeds) {
  SeedGroup group;
  group.length = length;
  const std::size_t codes = std::size_t{1} << (2 * length);
  group.present.assign((codes + 63) / 64, 0);
  group.begin.assign(codes + 1, 0);
  for (const auto& seed : seeds) ++group.begin[seed.first + 1];
  std::partial_sum(group.begin.begin(), group.begin.end(), group.begin.begin());
  for (const auto& [code, ref] : seeds) {
    group.refs.push_back(ref);  // sorted by code: refs[begin[code] ..) in place
    group.present[code >> 6] |= std::uint64_t{1} << (code & 63);
  }
  return group;
}

// The seed groups of the plan, one per seed length.
void build_seed_groups(SeedPlan& plan, MotifSearch& search) {
  for (std::uint32_t s = 1; s <= kMaxSeed; ++s) {
    auto& seeds = plan.by_length[s];
    if (seeds.empty()) continue;
    std::sort(seeds.begin(), seeds.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < seeds.size(); ++i)
      distinct += i == 0 || seeds[i].first != seeds[i - 1].first;
    const std::size_t codes = std::size_t{1} << (2 * s);
    // Few distinct seeds in their code space pass few offsets: the packed
    // engine's sampled filter then skips most of them. Many seeds pass most
    // offsets, and a direct look-up of every offset is cheaper.
    if (distinct * kSampledRatio < codes) {
      search.groups.push_back(sampled_seed_group(s, seeds));
    } else {
      search.groups.push_back(direct_seed_group(s, seeds));
      search.dense += static_cast<double>(seeds.size()) / static_cast<double>(codes);
    }
  }
}

// The seeds with bytes other than A, C, G and T: one byte automaton.
void build_byte_pieces(const SeedPlan& plan, MotifSearch& search) {
  std::vector<std::pair<std::string_view, std::uint32_t>> members;
  for (std::uint32_t b = 0; b < plan.byte_texts.size(); ++b)
    members.emplace_back(plan.byte_texts[b], b);
  search.byte_pieces = make_automaton(members);
  search.byte_begin.assign(1, 0);
  for (const auto& refs : plan.byte_refs) {
    search.byte_refs.insert(search.byte_refs.end(), refs.begin(), refs.end());
    search.byte_begin.push_back(static_cast<std::uint32_t>(search.byte_refs.size()));
  }
}

// The bit set over all window codes of `length` bases for `patterns`.
WindowTable window_table(const MotifSearch& search, std::uint32_t length,
                         std::vector<std::uint32_t> patterns) {
  WindowTable table;
  table.length = length;
  table.patterns = std::move(patterns);
  const std::uint64_t codes = std::uint64_t{1} << (2 * length);
  table.bits.assign((codes + 63) / 64, 0);
  for (const std::uint32_t pattern : table.patterns)
    mark_within(table.bits, search.patterns[pattern].code, length, search.effective);
  table.stand_in = stand_in_base(
      length, [&](std::uint64_t run) { return ((table.bits[run >> 6] >> (run & 63)) & 1) != 0; });
  table.byte_codes = codes_with_stand_in(table.stand_in & 3);
  // Few windows within the budget (two 9-base motifs at budget 2 on both
  // strands have 1,408 of 262,144): the packed engine's sampled filter over
  // them tests a third of the offsets or fewer, with its packed kernel, where
  // the bit set is tested at every offset. Many windows would make the
  // filter pass everywhere; the bit set is cheaper there.
  std::uint64_t set = 0;
  for (const std::uint64_t word : table.bits)
    set += static_cast<std::uint64_t>(__builtin_popcountll(word));
  if (set <= kMaxSampledWindows) table.sampled.push_back(make_window_group(length, table.bits));
  return table;
}

// The lengths whose motifs of bases go to piece sets, and the pieces of
// each (0: none), for motifs of bases that no window table takes.
std::vector<std::uint32_t> plan_piece_sets(const MotifSearch& search, int budget, bool rc,
                                           const std::vector<std::uint32_t>& short_count,
                                           int extra_pieces) {
  std::vector<std::uint32_t> pieces(kMaxPacked + 1, 0);
  const int e = search.effective;
  if (budget == 0 || extra_pieces == kNoPieceSets) return pieces;
  std::vector<std::size_t> count(kMaxPacked + 1, 0);
  for (const std::string& motif : search.motifs)
    if (!motif.empty() && motif.size() <= kMaxPacked &&
        (motif.size() > kMaxWindowTable || short_count[motif.size()] > kMaxWindowPatterns) &&
        all_bases(motif))
      count[motif.size()] += rc ? 2 : 1;
  for (std::uint32_t length = 1; length <= kMaxPacked; ++length) {
    if (count[length] == 0 || static_cast<std::uint32_t>(e) >= length) continue;
    const std::uint32_t least = static_cast<std::uint32_t>(e) + 1;
    pieces[length] = extra_pieces >= 0
                         ? std::min(length, least + static_cast<std::uint32_t>(extra_pieces))
                         : choose_pieces(length, e, count[length]);
  }
  return pieces;
}

}  // namespace

MotifSearch build_motif_search(const MotifTable& motifs, int budget, bool rc, int extra_pieces) {
  MotifSearch search;
  order_motifs(motifs, search);
  // One budget for all: e depends on the length only through the cap at it,
  // and each pattern keeps it below its length.
  search.effective = budget < 0 ? 1 : budget;

  // Short motifs of bases, few of a length: a bit set over all window codes.
  std::vector<std::uint32_t> short_count(kMaxWindowTable + 1, 0);
  for (const std::string& motif : search.motifs)
    if (!motif.empty() && motif.size() <= kMaxWindowTable && budget != 0 && all_bases(motif))
      short_count[motif.size()] += rc ? 2 : 1;
  std::vector<std::vector<std::uint32_t>> short_patterns(kMaxWindowTable + 1);
  // Many motifs of bases of one length at a budget below it: piece sets.
  const std::vector<std::uint32_t> set_pieces =
      plan_piece_sets(search, budget, rc, short_count, extra_pieces);
  std::vector<std::vector<std::uint64_t>> set_codes(kMaxPacked + 1);
  std::vector<std::vector<std::uint32_t>> set_patterns(kMaxPacked + 1);

  // Each pattern goes to one strategy: a window table, every window
  // verified, or seeds.
  SeedPlan plan;
  for (std::uint32_t m = 0; m < search.motifs.size(); ++m)
    for (const bool strand : {false, true}) {
      if (strand && !rc) continue;
      const int e = effective_budget(budget, search.motifs[m].size());
      SearchPattern p = make_pattern(search, m, strand, e);
      const std::uint32_t pattern = static_cast<std::uint32_t>(search.patterns.size());
      // Seeds pay when a pattern's pieces propose fewer windows than one in
      // four of the offsets, at random bases; otherwise every window is checked.
      if (p.length >= 1 && p.length <= kMaxWindowTable && p.other == 0 && budget != 0 &&
          short_count[p.length] <= kMaxWindowPatterns) {
        p.seed = 0;
        short_patterns[p.length].push_back(pattern);
        p.windowed = true;
      } else if (p.packed && p.other == 0 && p.length > 0 && set_pieces[p.length] != 0) {
        p.seed = 0;
        set_codes[p.length].push_back(p.code);
        set_patterns[p.length].push_back(pattern);
      } else if (p.seed == 0 || (std::uint64_t{1} << (2 * p.seed)) < 4 * std::uint64_t(e + 1)) {
        p.seed = 0;
        search.every_window.push_back(pattern);
      } else {
        plan_seeds(p, pattern, e, plan);
      }
      search.patterns.push_back(std::move(p));
    }
  // The effective budget of a pattern is below the run's when the run's
  // exceeds the pattern's length; verifying with the larger value is then
  // still exact, as no window can differ in more positions than it has.

  build_seed_groups(plan, search);
  for (std::uint32_t length = 1; length <= kMaxWindowTable; ++length)
    if (!short_patterns[length].empty())
      search.windows.push_back(window_table(search, length, std::move(short_patterns[length])));
  build_byte_pieces(plan, search);
  for (std::uint32_t length = 1; length <= kMaxPacked; ++length)
    if (!set_codes[length].empty())
      search.piece_sets.push_back(make_piece_sets(length, search.effective, set_pieces[length],
                                                  set_codes[length], set_patterns[length]));
  for (const SearchPattern& p : search.patterns)
    search.longest = std::max<std::size_t>(search.longest, p.length);
  return search;
}

std::uint64_t estimate_motif_search_bytes(const MotifTable& motifs, int budget, bool rc) {
  // The tables over 4^k keys (window tables, piece sets' bits) are bounded
  // by their key lengths' caps.
  std::uint64_t total = std::uint64_t{24} << 20;
  for (const auto& [name, seq] : motifs) {
    const std::uint64_t length = seq.size();
    const std::uint64_t e = estimate_edits(budget, length);
    // Its pattern, and a seed ref or a piece-set member per piece (e + 1 or
    // more), more of them as the pieces get short. Fitted to the peaks of
    // 200 k motifs: 12 bases at budgets 3 and 4, 20 at 0, 2 and 4.
    const std::uint64_t strand = std::max<std::uint64_t>(
        210, estimate_add(64, estimate_add(estimate_mul(2 * length, e + 1),
                                           estimate_short_pieces(200, e, length))));
    total = estimate_add(total, estimate_motif(name.size(), length, rc, strand));
  }
  return total;
}
