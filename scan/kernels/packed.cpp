#include "scan/kernels/kernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <utility>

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
// q-mers of at most this many bits also get a byte per code (64 KiB at
// most), which the scan over packed bases tests with one load. Measured on
// the genome at budget 1 (q = 8): the byte per code took 58 ms where the
// 8 KiB bitmap, though it stays in the first-level cache, took 67 (the
// bitmap test's shift and mask cost more than the second-level hits).
constexpr std::uint32_t kMaxKeyMapBits = 16;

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
  if (!group.windows.empty()) return test_bit(group.windows, code) ? 0 : kNoPattern;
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
  const std::uint64_t mask = length_mask(static_cast<std::uint32_t>(q));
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

// Eight packed bytes from `p` as one word, the first byte highest.
std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Appends the hits among the windows that may hold a pattern whose tested
// q-mer starts at one of `starts`: for a q-mer at `last`, those starting
// at last - t for each place t at which it is a pattern's q-mer (within
// last - (stride - 1) to last). The window's code comes from the packed
// bases (one load, as for the q-mers) rather than a loop over its bytes, and
// only a window whose code is a pattern's has its bytes checked, since
// packing gave other bytes some base. `packed` starts at base `origin`,
// and holds every window checked (length at most 15 here: q <= 8 and
// stride <= 8, so a window and its in-byte offset fit in one load).
void check_packed_windows(const PackedGroup& group, const unsigned char* s, std::size_t n,
                          const std::uint8_t* packed, std::size_t origin, const std::size_t* starts,
                          std::size_t found, std::vector<Hit>& hits) {
  const std::size_t length = group.length;
  const std::size_t stride = group.stride;
  const unsigned drop = static_cast<unsigned>(64 - 2 * length);
  const unsigned q_drop = static_cast<unsigned>(64 - 2 * (length - stride + 1));
  for (std::size_t k = 0; k < found; ++k) {
    const std::size_t last = starts[k];
    // Only the windows that hold the q-mer at `last` at one of its places
    // in a pattern, from the first window on.
    const std::size_t q_offset = last - origin;
    const std::uint8_t places =
        group.key_places[(load_be64(packed + q_offset / 4) << (2 * (q_offset % 4))) >> q_drop];
    for (std::size_t t = stride; t-- > 0;) {
      if (!(places >> t & 1) || t > last) continue;
      const std::size_t at = last - t;
      if (at + length > n) break;
      const std::size_t offset = at - origin;
      const std::uint64_t window = (load_be64(packed + offset / 4) << (2 * (offset % 4))) >> drop;
      const std::uint32_t pattern = lookup(group, window);
      if (pattern == kNoPattern) continue;
      std::uint8_t other = 0;
      for (std::size_t j = at; j < at + length; ++j) other |= kBaseCode[s[j]];
      if (other <= 3) hits.push_back({pattern, static_cast<std::int64_t>(at)});
    }
  }
}

// The sampled scan of scan_one_length with its two costs cut: the record is
// first packed four bases to a byte (pack_bases: 32 bytes per step with
// AVX2), so that one 8-byte load holds the q-mers of several tested offsets,
// each then a shift and a mask away, with no code rolled byte by byte; and
// the filter is a byte per code (`key_map`), tested by one load with no bit
// arithmetic. One step takes the tested offsets of one load, a whole number
// of lcm(Stride, 4) bases so that every shift is a constant (Q, the q-mer
// length, is one too); its filter bytes are or-ed, and only a step with a
// passing q-mer (rare: the filter is sparse) notes which. The text is taken
// in chunks of kChunk bases, so the packed copy stays in the first-level
// cache whatever the text's length.
template <std::size_t Stride, std::size_t Q>
void scan_group_sampled(const PackedGroup& group, std::string_view seq, std::vector<Hit>& hits) {
  constexpr std::size_t kLcm = Stride % 4 == 0 ? Stride : Stride % 2 == 0 ? 2 * Stride : 4 * Stride;
  // The last q-mer of a step, at kUnit - Stride, must end within 32 bases.
  constexpr std::size_t kUnit = (32 + Stride - Q) / kLcm * kLcm;
  static_assert(kUnit >= kLcm, "a step holds at least one lcm of bases");
  constexpr std::size_t kTests = kUnit / Stride;
  constexpr std::size_t kChunk = 8192 / kUnit * kUnit;
  constexpr std::size_t kBatch = 256;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << (2 * Q)) - 1;
  const std::size_t length = group.length;
  const std::uint8_t* const key_map = group.key_map.data();
  const unsigned char* const s = reinterpret_cast<const unsigned char*>(seq.data());
  const std::size_t n = seq.size();
  if (n < length) return;
  // Tested q-mers start at multiples of the stride below `end`.
  const std::size_t end = ((n - Q) / Stride + 1) * Stride;
  // The packed bases start kBefore bases before the chunk (a whole byte's
  // worth), where the first windows checked may begin.
  constexpr std::size_t kBefore = 8;
  std::uint8_t packed[(kBefore + kChunk) / 4 + 16];
  std::size_t starts[kBatch];
  for (std::size_t chunk = 0; chunk < end; chunk += kChunk) {
    const std::size_t stop = std::min(end, chunk + kChunk);
    const std::size_t origin = chunk >= kBefore ? chunk - kBefore : 0;
    // The bases of every q-mer tested and every window checked here, and the
    // bytes an 8-byte load past them touches.
    const std::size_t bases = std::min(n, chunk + kChunk + 32) - origin;
    pack_bases(s + origin, bases, group.byte_codes, group.stand_in, packed);
    std::fill(packed + (bases + 3) / 4, packed + sizeof packed, std::uint8_t{0});
    auto check = [&](std::size_t count) {
      check_packed_windows(group, s, n, packed, origin, starts, count, hits);
    };
    std::size_t found = 0;
    std::size_t at = chunk;
    for (; at + kUnit <= stop; at += kUnit) {
      const std::uint64_t word = load_be64(packed + (at - origin) / 4);
      unsigned any = 0;
      for (std::size_t k = 0; k < kTests; ++k)
        any |= key_map[(word >> (64 - 2 * (k * Stride) - 2 * Q)) & kMask];
      if (!any) continue;
      for (std::size_t k = 0; k < kTests; ++k) {
        starts[found] = at + k * Stride;
        found += key_map[(word >> (64 - 2 * (k * Stride) - 2 * Q)) & kMask];
      }
      if (found + kTests > kBatch) {
        check(found);
        found = 0;
      }
    }
    for (; at < stop; at += Stride) {
      const std::size_t offset = at - origin;
      const std::uint64_t word = load_be64(packed + offset / 4) << (2 * (offset % 4));
      starts[found] = at;
      found += key_map[word >> (64 - 2 * Q)];
      if (found == kBatch) {
        check(found);
        found = 0;
      }
    }
    check(found);
  }
}

using SampledScan = void (*)(const PackedGroup&, std::string_view, std::vector<Hit>&);

// scan_group_sampled for every stride (1 to kMaxStride) and q-mer length (1 to 8),
// kSampled[stride - 1][q - 1].
template <std::size_t Stride, std::size_t... Q>
constexpr std::array<SampledScan, 8> sampled_row(std::index_sequence<Q...>) {
  return {&scan_group_sampled<Stride, Q + 1>...};
}
template <std::size_t... Stride>
constexpr std::array<std::array<SampledScan, 8>, sizeof...(Stride)> sampled_table(
    std::index_sequence<Stride...>) {
  return {sampled_row<Stride + 1>(std::make_index_sequence<8>{})...};
}
constexpr auto kSampled = sampled_table(std::make_index_sequence<kMaxStride>{});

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
      const std::uint64_t key = code & length_mask(group.length);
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
        set.insert((member.first >> (2 * (length - q - t))) & length_mask(q));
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
  std::uint8_t stand_in = stand_in_base(q, [&](std::uint64_t run) { return keys.count(run) > 0; });
  if (stand_in > 3) stand_in = 0;
  group.byte_codes = codes_with_stand_in(stand_in);
  group.stand_in = stand_in;
  if (2 * q <= kMaxKeyMapBits) {
    group.key_map.assign(std::size_t{1} << (2 * q), 0);
    for (const std::uint64_t key : keys) group.key_map[key] = 1;
    group.key_places.assign(std::size_t{1} << (2 * q), 0);
    for (const auto& member : members)
      for (std::uint32_t t = 0; t < best; ++t)
        group.key_places[(member.first >> (2 * (length - q - t))) & length_mask(q)] |=
            static_cast<std::uint8_t>(1u << t);
  }
  return group;
}

PackedGroup make_window_group(std::uint32_t length, std::vector<std::uint64_t> windows) {
  // The filter and the stride come from the windows as members; the table
  // that make_group builds from them is then dropped for the bit set.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> members;
  for (std::size_t w = 0; w < windows.size(); ++w)
    for (std::uint64_t word = windows[w]; word != 0; word &= word - 1)
      members.emplace_back(w * 64 + static_cast<std::uint64_t>(__builtin_ctzll(word)), 0);
  PackedGroup group = make_group(length, members, true);
  group.table_bits = 0;
  group.codes = {};
  group.patterns = {};
  group.windows = std::move(windows);
  return group;
}

void scan_packed(const std::vector<PackedGroup>& groups, std::string_view seq,
                 std::vector<Hit>& hits) {
  if (groups.empty()) return;
  if (groups.size() > 1) return scan_lengths(groups, seq, hits);
  const PackedGroup& group = groups[0];
  if (!group.key_map.empty())
    return kSampled[group.stride - 1][group.length - group.stride](group, seq, hits);
  if (groups[0].direct) return scan_one_length<true>(groups[0], seq, hits);
  scan_one_length<false>(groups[0], seq, hits);
}
