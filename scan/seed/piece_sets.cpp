#include "scan/seed/piece_sets.h"

#include <algorithm>
#include <utility>

#include "scan/codes.h"

namespace {

// Cost estimate of choose_pieces, per window, in units of one set's key made
// from one run and tested in its bit set (about 2 ns on the bench machine,
// an AMD EPYC, measured with bench/piece_sets_bench on the 25 Mb genome,
// 1,000 guides at budgets 2 to 5 and 50 and 312 guides at budget 3): each
// further run of a key; a key that passes (its rank, and a branch that the
// passing keys make hard to predict); each member verified; a bit set larger
// than the second-level cache's share of it. A member costs what the rows
// with many members per window measure (1,000 guides at budget 4 cut in 5,
// budget 5 cut in 6 and 7: some 2.8-3.4 ns a member once the sets and the
// passes are paid); at 1.5 the estimate put 7 pieces ahead of 8 at budget 5,
// where 8 ran 12-30% faster.
constexpr double kRunCost = 0.3;
constexpr double kPassCost = 3;
constexpr double kMemberCost = 2.5;
constexpr double kLargeSetCost = 1;
constexpr std::uint32_t kLargeSetBases = 9;  // 4^9 bits: 32 KiB
// The single-piece seeds' direct table, for comparison: a look-up at every
// window, and each proposed window verified from the pattern's own record.
constexpr double kDirectCost = 3.5;
constexpr double kDirectVerifyCost = 7;
// As in the single-piece seeds: a seed length's code space at least this
// many times its seeds goes to the packed engine's sampled filter, which
// skips most windows and beats any cut here.
constexpr std::size_t kSampledRatio = 16;
constexpr std::size_t kMaxSets = 128;

// Set bits of a word, without a popcount instruction (which would need a CPU
// check).
std::uint32_t count_bits(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<std::uint32_t>((x * 0x0101010101010101ull) >> 56);
}

// Piece k of a length cut in n: `step` = length / n bases, one more for the
// first length % n pieces.
std::uint32_t piece_start(std::uint32_t length, std::uint32_t n, std::uint32_t k) {
  return k * (length / n) + std::min(k, length % n);
}
std::uint32_t piece_length(std::uint32_t length, std::uint32_t n, std::uint32_t k) {
  return length / n + (k < length % n ? 1u : 0u);
}

// Calls take(set) for every r-subset of {0 .. n - 1}, in lexicographic order.
template <typename Take>
void each_subset(std::uint32_t n, std::uint32_t r, Take take) {
  std::vector<std::uint32_t> set(r);
  for (std::uint32_t i = 0; i < r; ++i) set[i] = i;
  while (true) {
    take(set);
    std::uint32_t i = r;
    while (i > 0 && set[i - 1] == n - r + i - 1) --i;
    if (i == 0) return;
    ++set[i - 1];
    for (std::uint32_t j = i; j < r; ++j) set[j] = set[j - 1] + 1;
  }
}

// The runs of a set's key: adjacent pieces joined, the whole cut to its
// first kMaxSetKey bases, the first run highest in the key as in the window.
std::vector<KeyRun> key_runs(std::uint32_t length, std::uint32_t n,
                             const std::vector<std::uint32_t>& set) {
  struct Stretch {
    std::uint32_t from, length, to;  // window bases [from, from + length) -> key [to, ..)
  };
  std::vector<Stretch> stretches;
  std::uint32_t bases = 0;
  for (const std::uint32_t k : set) {
    if (bases >= kMaxSetKey) break;
    const std::uint32_t from = piece_start(length, n, k);
    const std::uint32_t take = std::min(piece_length(length, n, k), kMaxSetKey - bases);
    if (!stretches.empty() && stretches.back().from + stretches.back().length == from)
      stretches.back().length += take;
    else
      stretches.push_back({from, take, bases});
    bases += take;
  }
  std::vector<KeyRun> runs;
  for (const Stretch& s : stretches)
    runs.push_back({2 * (length - s.from - s.length), s.length, 2 * (bases - s.to - s.length)});
  return runs;
}

std::uint32_t key_bases(const std::vector<KeyRun>& runs) {
  std::uint32_t bases = 0;
  for (const KeyRun& run : runs) bases += run.length;
  return bases;
}

std::uint64_t make_key(const std::vector<KeyRun>& runs, std::uint64_t window) {
  std::uint64_t key = 0;
  for (const KeyRun& run : runs)
    key |= ((window >> run.right) & length_mask(run.length)) << run.left;
  return key;
}

// The estimate behind choose_pieces, per window.
double cut_cost(std::uint32_t length, int e, std::uint32_t n, std::size_t count) {
  const std::uint32_t r = n - static_cast<std::uint32_t>(e);
  double cost = 0;
  each_subset(n, r, [&](const std::vector<std::uint32_t>& set) {
    const std::vector<KeyRun> runs = key_runs(length, n, set);
    const std::uint32_t bases = key_bases(runs);
    double members = static_cast<double>(count);
    for (std::uint32_t b = 0; b < bases; ++b) members /= 4;
    cost += 1 + kRunCost * static_cast<double>(runs.size() - 1) +
            kPassCost * std::min(members, 1.0) + kMemberCost * members +
            (bases > kLargeSetBases ? kLargeSetCost : 0);
  });
  return cost;
}

std::uint64_t binomial(std::uint32_t n, std::uint32_t k) {
  std::uint64_t b = 1;
  for (std::uint32_t i = 1; i <= k; ++i) b = b * (n - k + i) / i;
  return b;
}

// Whether the window whose differing positions are `differ` (bit 2i) is
// reported by `set`: its first r exact pieces are the set.
bool first_exact(const PieceSetGroup& group, const PieceSet& set, std::uint64_t differ) {
  std::uint32_t found = 0;
  for (std::uint32_t k = 0; found < group.required && k < group.pieces; ++k) {
    if ((differ & group.piece_masks[k]) != 0) continue;
    if (set.pieces[found] != k) return false;
    ++found;
  }
  return found == group.required;
}

// The candidates of one set among a batch of windows: each key tested in the
// bit set, the passing ones noted without a branch (a dense set passes a
// third of the windows or more, which would mispredict often).
template <std::size_t Runs>
std::size_t test_keys(const PieceSet& set, const std::uint64_t* windows, std::size_t count,
                      std::uint32_t* passed, std::uint64_t* keys) {
  KeyRun runs[Runs];
  std::uint64_t masks[Runs];
  for (std::size_t i = 0; i < Runs; ++i) {
    runs[i] = set.runs[i];
    masks[i] = length_mask(runs[i].length);
  }
  const std::uint64_t* const bits = set.bits.data();
  std::size_t found = 0;
  for (std::size_t j = 0; j < count; ++j) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < Runs; ++i)
      key |= ((windows[j] >> runs[i].right) & masks[i]) << runs[i].left;
    passed[found] = static_cast<std::uint32_t>(j);
    keys[found] = key;
    found += (bits[key >> 6] >> (key & 63)) & 1;
  }
  return found;
}

std::size_t test_keys_any(const PieceSet& set, const std::uint64_t* windows, std::size_t count,
                          std::uint32_t* passed, std::uint64_t* keys) {
  switch (set.runs.size()) {
    case 1:
      return test_keys<1>(set, windows, count, passed, keys);
    case 2:
      return test_keys<2>(set, windows, count, passed, keys);
    case 3:
      return test_keys<3>(set, windows, count, passed, keys);
    default:
      break;
  }
  const std::uint64_t* const bits = set.bits.data();
  std::size_t found = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint64_t key = make_key(set.runs, windows[j]);
    passed[found] = static_cast<std::uint32_t>(j);
    keys[found] = key;
    found += (bits[key >> 6] >> (key & 63)) & 1;
  }
  return found;
}

}  // namespace

std::uint32_t choose_pieces(std::uint32_t length, int e, std::size_t count) {
  const std::uint32_t least = static_cast<std::uint32_t>(e) + 1;
  // The single-piece seeds: e + 1 pieces (cut to 10 bases), piece k
  // proposing count / 4^bases windows; sampled when they are sparse.
  double proposed = 0;
  std::uint32_t shortest = length;
  for (std::uint32_t k = 0; k < least; ++k) {
    const std::uint32_t bases = std::min(piece_length(length, least, k), 10u);
    shortest = std::min(shortest, bases);
    double share = static_cast<double>(count);
    for (std::uint32_t b = 0; b < bases; ++b) share /= 4;
    proposed += share;
  }
  if (static_cast<double>(count) * least * kSampledRatio <
      static_cast<double>(std::uint64_t{1} << (2 * shortest)))
    return 0;
  double best_cost = kDirectCost + kDirectVerifyCost * proposed;
  std::uint32_t best = 0;
  for (std::uint32_t n = least; n <= length; ++n) {
    if (binomial(n, n - least + 1) > kMaxSets) break;
    const double cost = cut_cost(length, e, n, count);
    if (cost < best_cost) {
      best = n;
      best_cost = cost;
    }
  }
  return best;
}

PieceSetGroup make_piece_sets(std::uint32_t length, int e, std::uint32_t pieces,
                              const std::vector<std::uint64_t>& codes,
                              const std::vector<std::uint32_t>& patterns) {
  PieceSetGroup group;
  group.length = length;
  group.pieces = pieces;
  group.required = pieces - static_cast<std::uint32_t>(e);
  group.codes = codes;
  group.patterns = patterns;
  for (std::uint32_t k = 0; k < pieces; ++k)
    group.piece_masks.push_back(
        (length_mask(piece_length(length, pieces, k)) & kLowBits)
        << (2 * (length - piece_start(length, pieces, k) - piece_length(length, pieces, k))));
  each_subset(pieces, group.required, [&](const std::vector<std::uint32_t>& subset) {
    PieceSet set;
    set.pieces = subset;
    set.runs = key_runs(length, pieces, subset);
    set.bases = key_bases(set.runs);
    const std::uint64_t keys = std::uint64_t{1} << (2 * set.bases);
    set.bits.assign(static_cast<std::size_t>((keys + 63) / 64), 0);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> members;
    for (std::uint32_t m = 0; m < codes.size(); ++m)
      members.emplace_back(make_key(set.runs, codes[m]), m);
    std::sort(members.begin(), members.end());
    set.begin.push_back(0);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0 && members[i].first != members[i - 1].first)
        set.begin.push_back(static_cast<std::uint32_t>(i));
      set.members.push_back(members[i].second);
      set.bits[members[i].first >> 6] |= std::uint64_t{1} << (members[i].first & 63);
    }
    set.begin.push_back(static_cast<std::uint32_t>(members.size()));
    std::uint32_t before = 0;
    for (const std::uint64_t word : set.bits) {
      set.rank.push_back(before);
      before += count_bits(word);
    }
    group.sets.push_back(std::move(set));
  });
  return group;
}

void scan_piece_sets(const PieceSetGroup& group, int e, std::string_view seq,
                     std::vector<Hit>& hits) {
  const std::uint32_t length = group.length;
  if (length == 0 || seq.size() < length) return;
  const std::uint64_t mask = length_mask(length);
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(seq.data());
  const std::size_t n = seq.size();
  constexpr std::size_t kBatch = 512;
  std::uint64_t windows[kBatch], keys[kBatch];
  std::size_t ends[kBatch];
  std::uint32_t passed[kBatch];
  std::uint64_t code = 0;
  std::uint32_t run = 0;
  for (std::size_t i = 0; i < n;) {
    // The windows of bases ending in this batch, with their codes.
    const std::size_t stop = std::min(n, i + kBatch);
    std::size_t count = 0;
    for (; i < stop; ++i) {
      const std::uint64_t c = kBaseCode[bytes[i]];
      code = (code << 2 | (c & 3)) & mask;
      run = c > 3 ? 0 : run + 1;
      ends[count] = i;
      windows[count] = code;
      count += run >= length;
    }
    for (const PieceSet& set : group.sets) {
      const std::size_t found = test_keys_any(set, windows, count, passed, keys);
      for (std::size_t f = 0; f < found; ++f) {
        const std::uint64_t key = keys[f];
        const std::uint64_t word = set.bits[key >> 6];
        const std::uint32_t k =
            set.rank[key >> 6] + count_bits(word & ((std::uint64_t{1} << (key & 63)) - 1));
        const std::uint64_t window = windows[passed[f]];
        for (std::uint32_t m = set.begin[k]; m < set.begin[k + 1]; ++m) {
          const std::uint32_t member = set.members[m];
          const std::uint64_t x = window ^ group.codes[member];
          const std::uint64_t differ = (x | x >> 1) & kLowBits;
          if (count_bits(differ) > static_cast<std::uint32_t>(e)) continue;
          if (!first_exact(group, set, differ)) continue;
          hits.push_back(
              {group.patterns[member], static_cast<std::int64_t>(ends[passed[f]] + 1 - length)});
        }
      }
    }
  }
}
