#include "scan/packed.h"

#include <algorithm>
#include <unordered_set>

#include "scan/codes.h"

namespace {

// Tuning of the sampled filter. These were chosen during the fast-scan work
// (commits ced7e2a and e2cb0b2) with bench/ on genome_100mb.fa and
// promoters.fa, two 9-base motifs at budgets 0 to 2 on both strands, where
// they gave the run times of bench/results/2026-12-22-vm.md. No sweep of
// each value on its own is recorded; they are starting points, not optima.
//
// Largest stride tried: past 8 the q-mers of a short pattern get so short
// that nearly every tested offset passes the filter.
constexpr std::uint32_t kMaxStride = 8;
// Cost of checking one candidate window (look-up and byte comparison), in
// units of one rolling-code step; weighs the filter's pass rate against the
// saved tests in the stride's cost estimate.
constexpr double kCandidateCost = 40;
// About 64 filter bits per key keeps false positives near 1/64 while the
// filter of a typical table stays in the first-level cache.
constexpr std::uint32_t kFilterBitsPerKey = 64;
// The hashed filter's size, log2 of bits: at least 4 KiB (2^15 bits), at
// most 16 MiB (2^27 bits) however many keys there are.
constexpr std::uint32_t kMinFilterBits = 15;
constexpr std::uint32_t kMaxFilterBits = 27;
// Codes of at most this many bits (or of no more than the hashed filter
// would take) get an exact bitmap indexed by the code: 2^18 bits, 32 KiB.
constexpr std::uint32_t kMaxDirectBits = 18;

std::uint64_t code_mask(std::uint32_t length) {
  return length >= 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * length)) - 1;
}

// Two independent multiplicative hashes: one spreads codes over the filter,
// the other over the table, so that filter collisions and probe runs do not
// coincide.
std::uint64_t filter_slot(std::uint64_t code, std::uint32_t bits) {
  return (code * 0x9e3779b97f4a7c15ull) >> (64 - bits);
}
std::uint64_t table_slot(std::uint64_t code, std::uint32_t bits) {
  return ((code ^ (code >> 29)) * 0xbf58476d1ce4e5b9ull) >> (64 - bits);
}

bool test_bit(const std::vector<std::uint64_t>& bits, std::uint64_t i) {
  return (bits[i >> 6] >> (i & 63)) & 1;
}

std::uint64_t filter_index(const PackedGroup& group, std::uint64_t code) {
  return group.direct ? code : filter_slot(code, group.filter_bits);
}

std::uint32_t lookup(const PackedGroup& group, std::uint64_t code) {
  const std::uint32_t bits = group.table_bits;
  const std::uint64_t slot_mask = (std::uint64_t{1} << bits) - 1;
  for (std::uint64_t slot = table_slot(code, bits);; slot = (slot + 1) & slot_mask) {
    const std::uint32_t pattern = group.patterns[slot];
    if (pattern == kNoPattern || group.codes[slot] == code) return pattern;
  }
}

// One length, the usual case (all variants of equal-length motifs): the
// code of the last q bytes rolls along the record, any other byte coded as
// a base whose run is no key (`byte_codes`), and at every stride-th offset
// the q-mer starting there is tested against the filter; passing offsets are
// noted in a small local batch (so that nothing in the loop calls out and its
// state stays in registers). The windows that may hold a pattern with that
// q-mer at one of its first `stride` offsets are then looked up and, as their
// bytes may not all be bases, checked to hold bases only. The stand-in's run
// is no key, so runs of N or lower case, however long, give no candidates.
template <bool Direct>
void scan_one_length(const PackedGroup& group, std::string_view seq, std::vector<Hit>& hits) {
  const std::size_t length = group.length;
  const std::size_t stride = group.stride;
  const std::size_t q = length - stride + 1;
  const std::uint64_t mask = code_mask(static_cast<std::uint32_t>(q));
  const std::uint32_t filter_bits = group.filter_bits;
  const std::uint64_t* const filter = group.filter.data();
  const std::uint8_t* const codes = group.byte_codes.data();
  const unsigned char* const s = reinterpret_cast<const unsigned char*>(seq.data());
  const std::size_t n = seq.size();
  if (n < length) return;
  constexpr std::size_t kBatch = 256;
  std::size_t starts[kBatch];
  // Tested q-mers start at 0, stride, 2 stride, ... up to the last one that
  // fits: a window starting at n - length holds its q-mer at the multiple of
  // the stride among its first `stride` offsets, at most n - q.
  const std::size_t tests = (n - q) / stride + 1;
  std::uint64_t code = 0;
  for (std::size_t j = 0; j + 1 < q; ++j) code = code << 2 | codes[s[j]];
  std::size_t end = q - 1;  // next byte to roll in
  for (std::size_t t = 0; t < tests;) {
    std::size_t found = 0;
    if (stride == 1) {
      // Every offset tested: unrolled, with the batch checked once per step.
      constexpr std::size_t kStep = 8;
      for (; t + kStep <= tests && found + kStep <= kBatch; t += kStep)
        for (std::size_t k = 0; k < kStep; ++k) {
          code = code << 2 | codes[s[t + k + q - 1]];
          const std::uint64_t key = code & mask;
          const std::uint64_t f = Direct ? key : filter_slot(key, filter_bits);
          starts[found] = t + k;
          found += (filter[f >> 6] >> (f & 63)) & 1;
        }
      end = t + q - 1;
    }
    for (; t < tests && found < kBatch; ++t) {
      // Roll in up to the byte that ends the q-mer starting at t * stride.
      for (const std::size_t stop = t * stride + q; end < stop; ++end)
        code = code << 2 | codes[s[end]];
      const std::uint64_t key = code & mask;
      const std::uint64_t f = Direct ? key : filter_slot(key, filter_bits);
      starts[found] = t * stride;
      found += (filter[f >> 6] >> (f & 63)) & 1;
    }
    for (std::size_t k = 0; k < found; ++k) {
      // A pattern starting at `at` has this q-mer at offset starts[k] - at.
      const std::size_t last = starts[k];
      const std::size_t first = last >= stride - 1 ? last - (stride - 1) : 0;
      for (std::size_t at = first; at <= last && at + length <= n; ++at) {
        std::uint64_t window = 0;
        std::uint8_t other = 0;
        for (std::size_t j = at; j < at + length; ++j) {
          window = window << 2 | codes[s[j]];
          other |= kBaseCode[s[j]];
        }
        // Codes above 3 are other bytes: such a window holds no pattern.
        if (other > 3) continue;
        const std::uint32_t pattern = lookup(group, window);
        if (pattern != kNoPattern) hits.push_back({pattern, static_cast<std::int64_t>(at)});
      }
    }
  }
}

void scan_lengths(const std::vector<PackedGroup>& groups, std::string_view seq,
                  std::vector<Hit>& hits) {
  const unsigned char* const s = reinterpret_cast<const unsigned char*>(seq.data());
  const std::size_t n = seq.size();
  // Groups ascend by length, so the run of base bytes ending here tells
  // which of them have a full window at all.
  std::uint64_t code = 0;
  std::uint64_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t v = kBaseCode[s[i]];
    code = code << 2 | (v & 3);
    run = v > 3 ? 0 : run + 1;
    for (const PackedGroup& group : groups) {
      if (run < group.length) break;
      const std::uint64_t key = code & code_mask(group.length);
      if (!test_bit(group.filter, filter_index(group, key))) continue;
      const std::uint32_t pattern = lookup(group, key);
      if (pattern != kNoPattern)
        hits.push_back({pattern, static_cast<std::int64_t>(i + 1 - group.length)});
    }
  }
}

}  // namespace

bool packable(std::string_view pattern) {
  if (pattern.empty() || pattern.size() > kMaxPacked) return false;
  for (const char c : pattern)
    if (kBaseCode[static_cast<unsigned char>(c)] > 3) return false;
  return true;
}

std::uint64_t pack(std::string_view pattern) {
  std::uint64_t code = 0;
  for (const char c : pattern) code = code << 2 | kBaseCode[static_cast<unsigned char>(c)];
  return code;
}

// With `sampled`, the filter holds the q-mers (q = length - stride + 1) at
// the first `stride` offsets of each pattern instead of whole patterns: every
// occurrence then holds one of them at an offset that is a multiple of the
// stride, so the scan tests only those offsets. The stride is the one with
// the least estimated work per byte: rolling the code, one filter test per
// stride, and checking `stride` windows for each q-mer that passes (the
// q-mers' density in their code space stands for the pass rate).
//
// Worked example: length 9, stride 3, so q = 7. The pattern ACGTACGTA puts
// its 7-mers at offsets 0, 1 and 2 into the filter: ACGTACG, CGTACGT and
// GTACGTA. The scan tests only the 7-mers starting at 0, 3, 6, 9, ... of the
// record. An occurrence at offset 10 covers 10..18; its 7-mer at offset 12 (a
// multiple of 3, and 10 + 2) is GTACGTA, which is in the filter. A 7-mer that
// passes at offset 12 may belong to a window starting at 10, 11 or 12: those
// three are looked up. Each tested offset thus covers three window starts,
// for one filter test instead of three.
PackedGroup make_group(std::uint32_t length,
                       const std::vector<std::pair<std::uint64_t, std::uint32_t>>& members,
                       bool sampled) {
  PackedGroup group;
  group.length = length;
  auto qmers = [&](std::uint32_t stride) {
    const std::uint32_t q = length - stride + 1;
    std::unordered_set<std::uint64_t> set;
    for (const auto& member : members)
      for (std::uint32_t t = 0; t < stride; ++t)
        set.insert((member.first >> (2 * (length - q - t))) & code_mask(q));
    return set;
  };
  std::uint32_t best = 1;
  if (sampled) {
    double best_cost = 0;
    for (std::uint32_t stride = 1; stride <= std::min(kMaxStride, length); ++stride) {
      const std::uint32_t q = length - stride + 1;
      const double space = q >= 32 ? 1.8e19 : static_cast<double>(std::uint64_t{1} << (2 * q));
      const double density = std::min(1.0, static_cast<double>(qmers(stride).size()) / space);
      const double cost = 1 + (2 + density * stride * kCandidateCost) / stride;
      if (stride == 1 || cost < best_cost) {
        best = stride;
        best_cost = cost;
      }
    }
  }
  group.stride = best;
  const std::uint32_t q = length - best + 1;
  const std::unordered_set<std::uint64_t> keys = qmers(best);

  // Short keys whose whole code space is no bigger than the hashed filter
  // (or than kMaxDirectBits) get an exact bitmap indexed by the code.
  const std::uint32_t hashed_bits = std::clamp<std::uint32_t>(
      ceil_log2(kFilterBitsPerKey * keys.size()), kMinFilterBits, kMaxFilterBits);
  group.direct = 2 * q <= std::max(hashed_bits, kMaxDirectBits);
  group.filter_bits = group.direct ? 2 * q : hashed_bits;
  group.filter.assign(((std::uint64_t{1} << group.filter_bits) + 63) / 64, 0);
  for (const std::uint64_t key : keys) {
    const std::uint64_t f = filter_index(group, key);
    group.filter[f >> 6] |= std::uint64_t{1} << (f & 63);
  }

  const std::uint32_t bits = std::max<std::uint32_t>(ceil_log2(2 * members.size()), 4);
  group.table_bits = bits;
  group.codes.assign(std::size_t{1} << bits, 0);
  group.patterns.assign(std::size_t{1} << bits, kNoPattern);
  const std::uint64_t slot_mask = (std::uint64_t{1} << bits) - 1;
  for (const auto& [code, pattern] : members) {
    std::uint64_t slot = table_slot(code, bits);
    while (group.patterns[slot] != kNoPattern) slot = (slot + 1) & slot_mask;
    group.codes[slot] = code;
    group.patterns[slot] = pattern;
  }
  // Other bytes are coded as the first base whose run of q is no key (see
  // scan_one_length); any base will do when there is none, only slower on
  // runs of other bytes.
  std::uint8_t stand_in = 0;
  for (std::uint8_t base = 0; base < 4; ++base) {
    std::uint64_t run = 0;
    for (std::uint32_t k = 0; k < q; ++k) run = run << 2 | base;
    if (!keys.count(run)) {
      stand_in = base;
      break;
    }
  }
  group.byte_codes = kBaseCode;
  for (auto& c : group.byte_codes)
    if (c > 3) c = stand_in;
  return group;
}

void scan_packed(const std::vector<PackedGroup>& groups, std::string_view seq,
                 std::vector<Hit>& hits) {
  if (groups.empty()) return;
  if (groups.size() > 1) return scan_lengths(groups, seq, hits);
  if (groups[0].direct) return scan_one_length<true>(groups[0], seq, hits);
  scan_one_length<false>(groups[0], seq, hits);
}
