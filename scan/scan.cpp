#include "scan/scan.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace {

// 2-bit code of a base; 4 for every other byte (lower case and N included,
// since matching is case-sensitive and N is no wildcard).
constexpr std::array<std::uint8_t, 256> make_base_codes() {
  std::array<std::uint8_t, 256> codes{};
  for (auto& c : codes) c = 4;
  codes['A'] = 0;
  codes['C'] = 1;
  codes['G'] = 2;
  codes['T'] = 3;
  return codes;
}
constexpr std::array<std::uint8_t, 256> kBaseCode = make_base_codes();

constexpr std::uint32_t kMaxPacked = 32;  // bases in one 64-bit code

std::string_view pattern_text(const ScanIndex& index, std::uint32_t pattern) {
  return index.variants[index.pattern_entries[index.entry_begin[pattern]]];
}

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

std::uint64_t code_mask(std::uint32_t length) {
  return length >= 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * length)) - 1;
}

std::uint32_t ceil_log2(std::uint64_t n) {
  std::uint32_t bits = 0;
  while ((std::uint64_t{1} << bits) < n) ++bits;
  return bits;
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

// With `sampled`, the filter holds the q-mers (q = length - stride + 1) at
// the first `stride` offsets of each pattern instead of whole patterns: every
// occurrence then holds one of them at an offset that is a multiple of the
// stride, so the scan tests only those offsets. The stride is the one with
// the least estimated work per byte: rolling the code, one filter test per
// stride, and checking `stride` windows for each q-mer that passes (the
// q-mers' density in their code space stands for the pass rate).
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
    for (std::uint32_t stride = 1; stride <= std::min<std::uint32_t>(8, length); ++stride) {
      const std::uint32_t q = length - stride + 1;
      const double space = q >= 32 ? 1.8e19 : static_cast<double>(std::uint64_t{1} << (2 * q));
      const double density = std::min(1.0, static_cast<double>(qmers(stride).size()) / space);
      const double cost = 1 + (2 + density * stride * 40) / stride;
      if (stride == 1 || cost < best_cost) {
        best = stride;
        best_cost = cost;
      }
    }
  }
  group.stride = best;
  const std::uint32_t q = length - best + 1;
  const std::unordered_set<std::uint64_t> keys = qmers(best);

  // About 64 filter bits per key keeps false positives near 1/64 while the
  // filter of a typical table stays in the first-level cache. Short keys
  // whose whole code space is no bigger than that (or than 32 KiB) get an
  // exact bitmap indexed by the code.
  const std::uint32_t hashed_bits = std::clamp<std::uint32_t>(ceil_log2(64 * keys.size()), 15, 27);
  group.direct = 2 * q <= std::max<std::uint32_t>(hashed_bits, 18);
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
// a base whose run is no key (`byte_codes`), and at every stride-th offset the q-mer starting there
// is tested against the filter; passing offsets are noted in a small local
// batch (so that nothing in the loop calls out and its state stays in
// registers). The windows that may hold a pattern with that q-mer at one of
// its first `stride` offsets are then looked up and, as their bytes may not
// all be bases, compared with the pattern. The stand-in's run is no key, so
// runs of N or lower case, however long, give no candidates.
template <bool Direct>
void scan_one_length(const ScanIndex& index, const PackedGroup& group, std::string_view seq,
                     std::vector<Site>& hits) {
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
        for (std::size_t j = at; j < at + length; ++j) window = window << 2 | codes[s[j]];
        const std::uint32_t pattern = lookup(group, window);
        if (pattern != kNoPattern && seq.compare(at, length, pattern_text(index, pattern)) == 0)
          hits.push_back({pattern, static_cast<std::int64_t>(at)});
      }
    }
  }
}

void scan_lengths(const std::vector<PackedGroup>& groups, std::string_view seq,
                  std::vector<Site>& hits) {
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

void scan_packed(const ScanIndex& index, std::string_view seq, std::vector<Site>& hits) {
  const std::vector<PackedGroup>& groups = index.packed;
  if (groups.empty()) return;
  if (groups.size() > 1) return scan_lengths(groups, seq, hits);
  if (groups[0].direct) return scan_one_length<true>(index, groups[0], seq, hits);
  scan_one_length<false>(index, groups[0], seq, hits);
}

ByteAutomaton make_automaton(const std::vector<std::pair<std::string_view, std::uint32_t>>& members) {
  ByteAutomaton ac;
  if (members.empty()) return ac;
  // Only the bytes that occur in some pattern need a column of their own;
  // all others share class 0, which always leads back towards the root.
  ac.byte_class.assign(256, 0);
  std::uint32_t classes = 1;
  for (const auto& member : members)
    for (const char c : member.first) {
      auto& cls = ac.byte_class[static_cast<unsigned char>(c)];
      if (cls == 0) cls = 1;
    }
  for (auto& cls : ac.byte_class)
    if (cls) cls = static_cast<std::uint8_t>(classes++);
  ac.class_shift = ceil_log2(classes);
  const std::uint32_t width = 1u << ac.class_shift;

  // The trie, with missing transitions marked.
  std::vector<std::uint32_t> next(width, kNoPattern);
  ac.output.assign(1, kNoPattern);
  for (const auto& [text, pattern] : members) {
    std::uint32_t state = 0;
    for (const char c : text) {
      const std::size_t at = (std::size_t{state} << ac.class_shift) +
                             ac.byte_class[static_cast<unsigned char>(c)];
      if (next[at] == kNoPattern) {
        next[at] = static_cast<std::uint32_t>(ac.output.size());
        ac.output.push_back(kNoPattern);
        next.resize(next.size() + width, kNoPattern);
      }
      state = next[at];
    }
    ac.output[state] = pattern;  // distinct patterns: no state ends two
  }

  // Breadth first: each state's failure state is shallower and so already
  // complete, which turns the trie into the full transition table.
  const std::size_t states = ac.output.size();
  std::vector<std::uint32_t> fail(states, 0);
  ac.report.assign(states, kNoPattern);
  ac.chain.assign(states, kNoPattern);
  std::deque<std::uint32_t> queue;
  for (std::uint32_t c = 0; c < width; ++c) {
    std::uint32_t& to = next[c];
    if (to == kNoPattern) {
      to = 0;
    } else {
      fail[to] = 0;
      queue.push_back(to);
    }
  }
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    ac.chain[state] = ac.report[fail[state]];
    ac.report[state] = ac.output[state] != kNoPattern ? state : ac.chain[state];
    const std::size_t row = std::size_t{state} << ac.class_shift;
    const std::size_t fail_row = std::size_t{fail[state]} << ac.class_shift;
    for (std::uint32_t c = 0; c < width; ++c) {
      std::uint32_t& to = next[row + c];
      if (to == kNoPattern) {
        to = next[fail_row + c];
      } else {
        fail[to] = next[fail_row + c];
        queue.push_back(to);
      }
    }
  }
  for (std::uint32_t& to : next) to <<= ac.class_shift;
  ac.next = std::move(next);
  return ac;
}

void scan_general(const ScanIndex& index, std::string_view seq, std::vector<Site>& hits) {
  const ByteAutomaton& ac = index.general;
  if (ac.output.empty()) return;
  const std::uint32_t* const next = ac.next.data();
  const std::uint8_t* const byte_class = ac.byte_class.data();
  const unsigned char* const s = reinterpret_cast<const unsigned char*>(seq.data());
  std::uint32_t row = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    row = next[row + byte_class[s[i]]];
    for (std::uint32_t state = ac.report[row >> ac.class_shift]; state != kNoPattern;
         state = ac.chain[state]) {
      const std::uint32_t pattern = ac.output[state];
      hits.push_back(
          {pattern, static_cast<std::int64_t>(i + 1 - index.pattern_lengths[pattern])});
    }
  }
}

// Writes the hits (entry = pattern number; each pattern's offsets ascending,
// patterns interleaved) out as sites in entry order, once per entry that
// carries the pattern. Many hits against a small table: counted into place.
// Few hits against a large table: sorted, so that a record costs nothing per
// untouched entry.
void emit(const ScanIndex& index, std::size_t length, std::vector<Site>& hits,
          std::vector<Site>& sites) {
  const std::size_t entries = index.entry_pattern.size();
  const std::uint32_t empty = index.empty_pattern;
  const std::size_t empty_sites = length + 1;
  if (hits.size() * 16 >= entries) {
    std::vector<std::size_t> count(index.pattern_lengths.size(), 0);
    for (const Site& hit : hits) ++count[hit.entry];
    if (empty != kNoPattern) count[empty] = empty_sites;
    std::vector<std::size_t> start(entries);
    std::size_t total = 0;
    for (std::size_t e = 0; e < entries; ++e) {
      start[e] = total;
      total += count[index.entry_pattern[e]];
    }
    sites.resize(total);
    std::fill(count.begin(), count.end(), 0);
    for (const Site& hit : hits) {
      const std::uint32_t p = hit.entry;
      const std::size_t rank = count[p]++;
      for (std::uint32_t k = index.entry_begin[p]; k < index.entry_begin[p + 1]; ++k) {
        const std::uint32_t e = index.pattern_entries[k];
        sites[start[e] + rank] = {e, hit.offset};
      }
    }
    if (empty != kNoPattern)
      for (std::uint32_t k = index.entry_begin[empty]; k < index.entry_begin[empty + 1]; ++k) {
        const std::uint32_t e = index.pattern_entries[k];
        for (std::size_t at = 0; at < empty_sites; ++at)
          sites[start[e] + at] = {e, static_cast<std::int64_t>(at)};
      }
    return;
  }

  // Offsets are distinct within a pattern, so this order is total.
  std::sort(hits.begin(), hits.end(), [](const Site& a, const Site& b) {
    return a.entry != b.entry ? a.entry < b.entry : a.offset < b.offset;
  });
  std::vector<std::uint32_t> touched;  // entries with a site
  auto add_entries = [&](std::uint32_t p) {
    touched.insert(touched.end(), index.pattern_entries.begin() + index.entry_begin[p],
                   index.pattern_entries.begin() + index.entry_begin[p + 1]);
  };
  for (std::size_t h = 0; h < hits.size(); ++h)
    if (h == 0 || hits[h].entry != hits[h - 1].entry) add_entries(hits[h].entry);
  if (empty != kNoPattern) add_entries(empty);
  std::sort(touched.begin(), touched.end());
  for (const std::uint32_t e : touched) {
    const std::uint32_t p = index.entry_pattern[e];
    if (p == empty) {
      for (std::size_t at = 0; at < empty_sites; ++at)
        sites.push_back({e, static_cast<std::int64_t>(at)});
      continue;
    }
    auto first = std::lower_bound(hits.begin(), hits.end(), p,
                                  [](const Site& hit, std::uint32_t q) { return hit.entry < q; });
    for (; first != hits.end() && first->entry == p; ++first) sites.push_back({e, first->offset});
  }
}

// The index's engines behind the piece driver: both kinds of pattern in one
// pass over the text, hits holding pattern numbers.
struct IndexEngine {
  const ScanIndex& index;
  std::size_t longest_pattern;

  std::size_t longest() const { return longest_pattern; }
  void find(std::string_view text, std::int64_t base, std::vector<Site>& hits) const {
    const std::size_t first = hits.size();
    scan_packed(index, text, hits);
    scan_general(index, text, hits);
    if (base != 0)
      for (std::size_t h = first; h < hits.size(); ++h) hits[h].offset += base;
  }
  std::int64_t hit_start(const Site& hit) const { return hit.offset; }
  std::int64_t hit_end(const Site& hit) const {
    return hit.offset + index.pattern_lengths[hit.entry];
  }
};

std::size_t longest_pattern(const ScanIndex& index) {
  std::uint32_t longest = 0;
  for (const std::uint32_t length : index.pattern_lengths) longest = std::max(longest, length);
  return longest;
}

}  // namespace

ScanIndex build_index(const VariantTable& variants) {
  ScanIndex index;
  for (const auto& [id, variant] : variants) {
    index.ids.push_back(id);
    index.variants.push_back(variant);
  }

  const std::size_t entries = index.variants.size();
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<std::string_view> patterns;
  index.entry_pattern.resize(entries);
  for (std::size_t e = 0; e < entries; ++e) {
    const std::string_view variant = index.variants[e];
    const auto [it, added] = numbers.try_emplace(variant, static_cast<std::uint32_t>(patterns.size()));
    if (added) patterns.push_back(variant);
    index.entry_pattern[e] = it->second;
  }

  index.entry_begin.assign(patterns.size() + 1, 0);
  for (const std::uint32_t p : index.entry_pattern) ++index.entry_begin[p + 1];
  for (std::size_t p = 0; p < patterns.size(); ++p)
    index.entry_begin[p + 1] += index.entry_begin[p];
  index.pattern_entries.resize(entries);
  std::vector<std::uint32_t> fill(index.entry_begin.begin(), index.entry_begin.end() - 1);
  for (std::uint32_t e = 0; e < entries; ++e)
    index.pattern_entries[fill[index.entry_pattern[e]]++] = e;

  std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> by_length(kMaxPacked + 1);
  std::vector<std::pair<std::string_view, std::uint32_t>> general;
  for (std::uint32_t p = 0; p < patterns.size(); ++p) {
    const std::string_view pattern = patterns[p];
    index.pattern_lengths.push_back(static_cast<std::uint32_t>(pattern.size()));
    if (pattern.empty())
      index.empty_pattern = p;
    else if (packable(pattern))
      by_length[pattern.size()].emplace_back(pack(pattern), p);
    else
      general.emplace_back(pattern, p);
  }
  // Several lengths share one pass of whole-window tests; one length alone
  // may test sampled offsets.
  const bool one_length =
      std::count_if(by_length.begin(), by_length.end(), [](const auto& v) { return !v.empty(); }) == 1;
  for (std::uint32_t length = 1; length <= kMaxPacked; ++length)
    if (!by_length[length].empty())
      index.packed.push_back(make_group(length, by_length[length], one_length));
  index.general = make_automaton(general);
  index.longest = longest_pattern(index);
  return index;
}

void scan_record(const ScanIndex& index, std::string_view seq, std::vector<Site>& sites) {
  sites.clear();
  std::vector<Site> hits;
  scan_packed(index, seq, hits);
  scan_general(index, seq, hits);
  emit(index, seq.size(), hits, sites);
}

void begin_record(RecordScan& scan) { begin_pieces(scan); }

void scan_piece(const ScanIndex& index, RecordScan& scan, std::string_view piece) {
  scan_piece_with(IndexEngine{index, index.longest}, scan, piece);
}

void end_record(const ScanIndex& index, RecordScan& scan, std::vector<Site>& sites) {
  sites.clear();
  emit(index, static_cast<std::size_t>(scan.length), scan.hits, sites);
}
