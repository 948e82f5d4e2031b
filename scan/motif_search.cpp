#include "scan/motif_search.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "scan/codes.h"
#include "scan/packed.h"

namespace {

// Pieces longer than this are cut to it: a direct table of 4^10 refs (4 MiB)
// and a 128 KiB bit set, while one random 10-mer in a million passes.
constexpr std::uint32_t kMaxSeed = 10;
constexpr std::uint64_t kLowBits = 0x5555555555555555ull;  // bit 2i of every position i
// A seed length's code space at least this many times its distinct seeds
// goes to the packed engine's sampled filter, a denser one to the direct
// table (see build_motif_search).
constexpr std::size_t kSampledRatio = 16;
// With all motifs coded and at most 20 bases long, v's code (40 bits), the
// motif's number (23 bits) and the strand fit one word: the entry's key.
constexpr unsigned kOneWordShift = 40;
constexpr std::size_t kOneWordMotifs = std::size_t{1} << 23;
// Motifs of bases up to this length, at most kMaxWindowPatterns of one length
// (strands counted), are found by a bit set over all window codes: 4^10 bits
// (128 KiB), made by testing each code against each pattern.
constexpr std::uint32_t kMaxWindowTable = 10;
constexpr std::uint32_t kMaxWindowPatterns = 8;
// Most windows within the budget that the packed engine's sampled filter
// takes for a window table (see build_motif_search).
constexpr std::uint64_t kMaxSampledWindows = std::uint64_t{1} << 14;
// Packing the record (a pass over it) pays once verifications come more
// often than one in this many offsets; below, each reads its window's bytes.
constexpr double kPackAbove = 1.0 / 16;

int effective_budget(int budget, std::size_t length) {
  if (budget < 0) return length == 0 ? 0 : 1;
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(budget), length));
}

std::uint64_t length_mask(std::uint32_t length) {
  return length >= 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * length)) - 1;
}

// The record as 2-bit codes, 32 bases a word (base i in bits 2i of word
// i / 32), and a mask with bit 2i set where byte i is no A, C, G or T (coded
// 0). One spare word at the end lets a window be read from two words. Made
// only where candidates are dense; sparse ones read the window's bytes.
struct PackedRecord {
  bool made = false;
  std::vector<std::uint64_t> codes, other;
};

void pack_record(std::string_view seq, PackedRecord& rec) {
  const std::size_t n = seq.size();
  const std::size_t words = n / 32 + 2;
  rec.made = true;
  rec.codes.assign(words, 0);
  rec.other.assign(words, 0);
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(seq.data());
  for (std::size_t w = 0; w * 32 < n; ++w) {
    const std::size_t first = w * 32, count = std::min<std::size_t>(32, n - first);
    std::uint64_t code = 0, other = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint64_t c = kBaseCode[bytes[first + j]];
      code |= (c & 3) << (2 * j);
      other |= (c >> 2) << (2 * j);
    }
    rec.codes[w] = code;
    rec.other[w] = other;
  }
}

std::uint64_t window_bits(const std::vector<std::uint64_t>& words, std::size_t at) {
  const std::size_t w = at >> 5;
  const unsigned shift = 2 * (at & 31);
  std::uint64_t x = words[w] >> shift;
  if (shift != 0) x |= words[w + 1] << (64 - shift);
  return x;
}

// v's code (first base highest) from the window's code (base i in bits 2i)
// of `length` bases: the window's bases in reverse order on the forward
// strand; on the reverse one v is the complement read backwards, so its code
// is the window's with every base complemented (3 minus it), unreversed.
std::uint64_t v_code(std::uint64_t window, std::uint32_t length, bool rc) {
  const std::uint64_t mask =
      length >= 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * length)) - 1;
  if (rc) return ~window & mask;
  std::uint64_t x = __builtin_bswap64(window);
  x = ((x >> 4) & 0x0f0f0f0f0f0f0f0full) | ((x & 0x0f0f0f0f0f0f0f0full) << 4);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  return length == 0 ? 0 : x >> (64 - 2 * length);
}

// Set bits of a mask that has them at even positions only, without a
// popcount instruction (which would need a CPU check).
int count_positions(std::uint64_t x) {
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// The pieces cover the pattern: e + 1 of them, `step` bytes long, the first
// `longer` of them one byte more, each cut to kMaxSeed.
std::size_t piece_start(const SearchPattern& p, std::uint32_t piece) {
  return std::size_t{piece} * p.step + std::min(piece, p.longer);
}
std::uint32_t piece_length(const SearchPattern& p, std::uint32_t piece) {
  return std::min(p.step + (piece < p.longer ? 1u : 0u), kMaxSeed);
}

std::uint64_t piece_mask(const SearchPattern& p, std::uint32_t piece) {
  return (length_mask(piece_length(p, piece)) & kLowBits) << (2 * piece_start(p, piece));
}

// Whether the window at `at` is a site of p, proposed by piece `piece` (0 for
// a pattern verified at every window). A window holds several exact pieces
// at once; it is kept only for the first of them, so that each site is
// reported once without a record of the ones seen.
bool verify_packed(const SearchPattern& p, int e, std::string_view seq, const PackedRecord& rec,
                   std::size_t at, std::uint32_t piece) {
  const std::uint64_t mask = length_mask(p.length);
  std::uint64_t codes, other;
  if (rec.made) {
    codes = window_bits(rec.codes, at) & mask;
    other = window_bits(rec.other, at) & mask;
  } else {
    codes = other = 0;
    for (std::size_t i = 0; i < p.length; ++i) {
      const std::uint64_t c = kBaseCode[static_cast<unsigned char>(seq[at + i])];
      codes |= (c & 3) << (2 * i);
      other |= (c >> 2) << (2 * i);
    }
  }
  // A window byte outside A, C, G, T must equal the motif's byte there.
  if (other & ~p.other) return false;
  for (std::uint64_t both = other; both != 0; both &= both - 1) {
    const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(both)) / 2;
    if (seq[at + i] != p.text[i]) return false;
  }
  const std::uint64_t x = codes ^ p.code;
  // Differing positions: base against base with other codes, or a window
  // base where the motif holds another byte.
  const std::uint64_t differ =
      (((x | x >> 1) & kLowBits) & ~(other | p.other)) | (p.other & ~other);
  if (count_positions(differ) > e) return false;
  for (std::uint32_t k = 0; k < piece; ++k)
    if ((differ & piece_mask(p, k)) == 0) return false;
  return true;
}

bool verify_bytes(const SearchPattern& p, int e, std::string_view seq, std::size_t at,
                  std::uint32_t piece) {
  int differ = 0;
  for (std::size_t i = 0; i < p.length; ++i) {
    const char w = seq[at + i];
    if (w == p.text[i]) continue;
    if (kBaseCode[static_cast<unsigned char>(w)] > 3 || ++differ > e) return false;
  }
  for (std::uint32_t k = 0; k < piece; ++k)
    if (seq.compare(at + piece_start(p, k), piece_length(p, k),
                    std::string_view(p.text).substr(piece_start(p, k), piece_length(p, k))) == 0)
      return false;
  return true;
}

bool verify(const SearchPattern& p, int e, std::string_view seq, const PackedRecord& rec,
            std::size_t at, std::uint32_t piece) {
  return p.packed ? verify_packed(p, e, seq, rec, at, piece) : verify_bytes(p, e, seq, at, piece);
}

// A piece ending at `end` (one past its last byte) proposes the window that
// holds it at piece * step, when that window lies within the record.
void propose(const MotifSearch& search, const SeedRef& ref, std::size_t end, std::string_view seq,
             const PackedRecord& rec, std::vector<MotifSite>& sites) {
  const SearchPattern& p = search.patterns[ref.pattern];
  const std::size_t before = piece_start(p, ref.piece) + piece_length(p, ref.piece);
  if (end < before || end - before + p.length > seq.size()) return;
  const std::size_t at = end - before;
  if (verify(p, search.effective, seq, rec, at, ref.piece))
    sites.push_back({ref.pattern, static_cast<std::int64_t>(at), 0});
}

// Rolls the 2-bit code of the last `length` bytes (base i of the window in
// bits 2i) along `seq`, tests it in the bit set `bits` and hands the ends
// and codes of the windows that pass to `take`, a batch at a time. Passing
// offsets are noted without a branch (a pass rate of one in five or so, as
// dense seeds have, would mispredict often). With CountBases a window must
// hold bases only; otherwise `codes` maps other bytes to a stand-in base
// whose run passes no test, and whoever takes a window checks its bytes.
template <bool CountBases, typename Take>
void roll_windows(std::string_view seq, std::uint32_t length, const std::uint8_t* codes,
                  const std::uint64_t* bits, Take take) {
  const unsigned top = 2 * (length - 1);
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(seq.data());
  const std::size_t n = seq.size();
  constexpr std::size_t kBatch = 256;
  std::size_t ends[kBatch];
  std::uint64_t keys[kBatch];
  std::uint64_t code = 0;
  std::uint32_t run = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t stop = std::min(n, i + kBatch);
    std::size_t found = 0;
    for (; i < stop; ++i) {
      const std::uint64_t c = codes[bytes[i]];
      code = code >> 2 | (c & 3) << top;
      ends[found] = i;
      keys[found] = code;
      if (CountBases) {
        run = c > 3 ? 0 : run + 1;
        found += (run >= length) & ((bits[code >> 6] >> (code & 63)) & 1);
      } else {
        found += (bits[code >> 6] >> (code & 63)) & 1;
      }
    }
    take(ends, keys, found);
  }
}

// Dense seeds: every offset's piece code is looked up in the direct table.
void scan_direct(const MotifSearch& search, const SeedGroup& group, std::string_view seq,
                 const PackedRecord& rec, std::vector<MotifSite>& sites) {
  const std::uint32_t* const begin = group.begin.data();
  roll_windows<true>(seq, group.length, kBaseCode.data(), group.present.data(),
                     [&](const std::size_t* ends, const std::uint64_t* keys, std::size_t found) {
                       for (std::size_t k = 0; k < found; ++k)
                         for (std::uint32_t r = begin[keys[k]]; r < begin[keys[k] + 1]; ++r)
                           propose(search, group.refs[r], ends[k] + 1, seq, rec, sites);
                     });
}

// Short motifs: the code of every window of bases is tested in the bit set
// of codes within the budget of one of the table's patterns; the few that
// pass are sites of one or more of them. Other bytes are coded as the
// table's stand-in base, whose run is no key, so that runs of N give no
// candidates without a count of the bases seen; a window that holds other
// bytes and passes all the same is rejected below. When every run is a key
// (a budget near the length), the count of bases decides instead.
// Hands on the window of bases at `at` (code `key`, base i in bits 2i) as a
// site of each of the table's patterns within the budget of it.
void take_window(const MotifSearch& search, const WindowTable& table, std::size_t at,
                 std::uint64_t key, std::vector<MotifSite>& sites) {
  for (const std::uint32_t pattern : table.patterns) {
    const std::uint64_t x = key ^ search.patterns[pattern].code;
    if (count_positions((x | x >> 1) & kLowBits) > search.effective) continue;
    const SearchPattern& p = search.patterns[pattern];
    sites.push_back({pattern, static_cast<std::int64_t>(at), v_code(key, table.length, p.rc)});
  }
}

template <bool CountBases>
void scan_windows(const MotifSearch& search, const WindowTable& table, std::string_view seq,
                  std::vector<MotifSite>& sites) {
  const std::uint32_t length = table.length;
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(seq.data());
  roll_windows<CountBases>(
      seq, length, CountBases ? kBaseCode.data() : table.byte_codes.data(), table.bits.data(),
      [&](const std::size_t* ends, const std::uint64_t* keys, std::size_t found) {
        // The patterns and the window are bases only (a stand-in aside, checked
        // here for the windows that pass): verifying is counting differing codes.
        for (std::size_t k = 0; k < found; ++k) {
          if (ends[k] + 1 < length) continue;
          const std::size_t at = ends[k] + 1 - length;
          bool bases = true;
          if (!CountBases)
            for (std::size_t j = at; j <= ends[k] && bases; ++j) bases = kBaseCode[bytes[j]] < 4;
          if (bases) take_window(search, table, at, keys[k], sites);
        }
      });
}

// The same windows found by the packed engine's sampled filter over the bit
// set, when its bits are few (see build_motif_search): the engine tests
// every stride-th offset only, and reports a window after checking that its
// bytes are bases, so only its code is left to make here.
void scan_windows_sampled(const MotifSearch& search, const WindowTable& table, std::string_view seq,
                          std::vector<MotifSite>& sites) {
  std::vector<Hit> hits;
  scan_packed(table.sampled, seq, hits);
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(seq.data());
  for (const Hit& hit : hits) {
    const std::size_t at = static_cast<std::size_t>(hit.offset);
    std::uint64_t key = 0;
    for (std::uint32_t i = 0; i < table.length; ++i)
      key |= std::uint64_t{kBaseCode[bytes[at + i]]} << (2 * i);
    take_window(search, table, at, key, sites);
  }
}

// Sparse seeds: the packed engine finds them (with its sampled filter, as
// for exact variants), a block at a time so that its hits stay few. Blocks
// overlap by length - 1 bytes, so each piece start falls in one block.
void scan_sampled(const MotifSearch& search, const SeedGroup& group, std::string_view seq,
                  const PackedRecord& rec, std::vector<MotifSite>& sites) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::vector<Hit> hits;
  for (std::size_t first = 0; first + group.length <= seq.size(); first += kBlock) {
    hits.clear();
    scan_packed(group.engine, seq.substr(first, kBlock + group.length - 1), hits);
    for (const Hit& hit : hits)
      for (std::uint32_t r = group.begin[hit.pattern]; r < group.begin[hit.pattern + 1]; ++r)
        propose(search, group.refs[r], first + static_cast<std::size_t>(hit.offset) + group.length,
                seq, rec, sites);
  }
}

bool has_comma(const std::string& text) { return text.find(',') != std::string::npos; }

}  // namespace

bool table_free(const MotifTable& motifs) {
  return std::none_of(motifs.begin(), motifs.end(), [](const auto& motif) {
    return has_comma(motif.first) || has_comma(motif.second);
  });
}

std::uint64_t table_size(const MotifTable& motifs, int budget, bool rc, std::uint64_t cap) {
  std::uint64_t total = 0;
  for (const auto& entry : motifs) {
    const std::uint64_t n = neighbourhood_size(entry.second, budget, cap);
    total = total > cap - n ? cap : total + n;
  }
  if (rc) total = total > cap / 2 ? cap : total * 2;
  return total;
}

MotifSearch build_motif_search(const MotifTable& motifs, int budget, bool rc, int extra_pieces) {
  MotifSearch search;
  // Motifs in the order of their ids: every id of a motif starts with its
  // name and a comma, and with no comma inside a name neither of two such
  // prefixes is a prefix of the other, so they alone order the ids of two
  // motifs. ("a!" < "a" < "a-" as names, as "a!," < "a," < "a-,".)
  std::vector<std::pair<std::string, std::string>> ordered;
  for (const auto& [name, seq] : motifs) ordered.emplace_back(name + ",", seq);
  std::sort(ordered.begin(), ordered.end());
  for (auto& [key, seq] : ordered) {
    key.pop_back();
    search.names.push_back(std::move(key));
    search.coded.push_back(seq.size() <= 32 && std::all_of(seq.begin(), seq.end(), [](char c) {
                             return kBaseCode[static_cast<unsigned char>(c)] < 4;
                           }));
    search.motifs.push_back(std::move(seq));
  }
  search.one_word =
      search.motifs.size() <= kOneWordMotifs &&
      std::all_of(search.motifs.begin(), search.motifs.end(),
                  [](const std::string& m) { return m.size() <= kOneWordShift / 2; }) &&
      std::all_of(search.coded.begin(), search.coded.end(), [](bool c) { return c; });
  // One budget for all: e depends on the length only through the cap at it,
  // and each pattern keeps it below its length.
  search.effective = budget < 0 ? 1 : budget;

  // Short motifs of bases, few of a length: a bit set over all window codes.
  std::vector<std::uint32_t> short_count(kMaxWindowTable + 1, 0);
  for (const std::string& motif : search.motifs)
    if (!motif.empty() && motif.size() <= kMaxWindowTable && budget != 0 &&
        std::all_of(motif.begin(), motif.end(),
                    [](char c) { return kBaseCode[static_cast<unsigned char>(c)] < 4; }))
      short_count[motif.size()] += rc ? 2 : 1;
  std::vector<std::vector<std::uint32_t>> short_patterns(kMaxWindowTable + 1);

  // Many motifs of bases of one length at a budget below it: piece sets.
  std::vector<std::size_t> set_count(kMaxPacked + 1, 0);
  for (const std::string& motif : search.motifs)
    if (motif.size() <= kMaxPacked &&
        (motif.size() > kMaxWindowTable || short_count[motif.size()] > kMaxWindowPatterns) &&
        std::all_of(motif.begin(), motif.end(),
                    [](char c) { return kBaseCode[static_cast<unsigned char>(c)] < 4; }))
      set_count[motif.size()] += rc ? 2 : 1;
  std::vector<std::uint32_t> set_pieces(kMaxPacked + 1, 0);
  std::vector<std::vector<std::uint64_t>> set_codes(kMaxPacked + 1);
  std::vector<std::vector<std::uint32_t>> set_patterns(kMaxPacked + 1);
  for (std::uint32_t length = 1; length <= kMaxPacked; ++length) {
    const int e = search.effective;
    if (set_count[length] == 0 || budget == 0 || static_cast<std::uint32_t>(e) >= length ||
        extra_pieces == kNoPieceSets)
      continue;
    const std::uint32_t least = static_cast<std::uint32_t>(e) + 1;
    const std::uint32_t n = extra_pieces >= 0
                                ? std::min(length, least + static_cast<std::uint32_t>(extra_pieces))
                                : choose_pieces(length, e, set_count[length]);
    if (n >= least) set_pieces[length] = n;
  }

  std::vector<std::vector<std::pair<std::uint64_t, SeedRef>>> by_length(kMaxSeed + 1);
  std::vector<std::string> byte_texts;
  std::vector<std::vector<SeedRef>> byte_refs;
  std::unordered_map<std::string, std::uint32_t> byte_numbers;
  for (std::uint32_t m = 0; m < search.motifs.size(); ++m)
    for (const bool strand : {false, true}) {
      if (strand && !rc) continue;
      SearchPattern p;
      p.text = strand ? reverseComplement(search.motifs[m]) : search.motifs[m];
      p.motif = m;
      p.rc = strand;
      p.length = static_cast<std::uint32_t>(p.text.size());
      p.packed = p.length <= 32;
      for (std::uint32_t i = 0; i < p.length && p.packed; ++i) {
        const std::uint64_t c = kBaseCode[static_cast<unsigned char>(p.text[i])];
        if (c > 3)
          p.other |= std::uint64_t{1} << (2 * i);
        else
          p.code |= c << (2 * i);
      }
      const int e = effective_budget(budget, p.length);
      const std::uint32_t pattern = static_cast<std::uint32_t>(search.patterns.size());
      if (p.length > 0) {
        p.step = p.length / static_cast<std::uint32_t>(e + 1);
        p.longer = p.length % static_cast<std::uint32_t>(e + 1);
        p.seed = std::min(p.step, kMaxSeed);
      }
      // Seeds pay when a pattern's pieces propose fewer windows than one in
      // four of the offsets, at random bases; otherwise every window is checked.
      if (p.length >= 1 && p.length <= kMaxWindowTable && p.other == 0 && budget != 0 &&
          short_count[p.length] <= kMaxWindowPatterns) {
        p.seed = 0;
        short_patterns[p.length].push_back(pattern);
        p.windowed = true;
      } else if (p.packed && p.other == 0 && set_pieces[p.length] != 0) {
        p.seed = 0;
        set_codes[p.length].push_back(p.code);
        set_patterns[p.length].push_back(pattern);
      } else if (p.seed == 0 || (std::uint64_t{1} << (2 * p.seed)) < 4 * std::uint64_t(e + 1)) {
        p.seed = 0;
        search.every_window.push_back(pattern);
      } else {
        for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(e); ++k) {
          const std::string piece = p.text.substr(piece_start(p, k), piece_length(p, k));
          if (std::all_of(piece.begin(), piece.end(),
                          [](char c) { return kBaseCode[static_cast<unsigned char>(c)] < 4; })) {
            std::uint64_t code = 0;
            for (std::size_t j = 0; j < piece.size(); ++j)
              code |= std::uint64_t{kBaseCode[static_cast<unsigned char>(piece[j])]} << (2 * j);
            by_length[piece.size()].push_back({code, {pattern, k}});
          } else {
            const auto [it, added] =
                byte_numbers.try_emplace(piece, static_cast<std::uint32_t>(byte_texts.size()));
            if (added) {
              byte_texts.push_back(piece);
              byte_refs.emplace_back();
            }
            byte_refs[it->second].push_back({pattern, k});
          }
        }
      }
      search.patterns.push_back(std::move(p));
    }
  // The effective budget of a pattern is below the run's when the run's
  // exceeds the pattern's length; verifying with the larger value is then
  // still exact, as no window can differ in more positions than it has.

  for (std::uint32_t s = 1; s <= kMaxSeed; ++s) {
    auto& seeds = by_length[s];
    if (seeds.empty()) continue;
    SeedGroup group;
    group.length = s;
    std::sort(seeds.begin(), seeds.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < seeds.size(); ++i)
      distinct += i == 0 || seeds[i].first != seeds[i - 1].first;
    const std::size_t codes = std::size_t{1} << (2 * s);
    // Few distinct seeds in their code space pass few offsets: the packed
    // engine's sampled filter then skips most of them. Many seeds pass most
    // offsets, and a direct look-up of every offset is cheaper.
    group.sampled = distinct * kSampledRatio < codes;
    if (group.sampled) {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> members;
      group.begin.assign(1, 0);
      for (std::size_t i = 0; i < seeds.size(); ++i) {
        if (i > 0 && seeds[i].first != seeds[i - 1].first) {
          group.begin.push_back(static_cast<std::uint32_t>(i));
        }
        if (i == 0 || seeds[i].first != seeds[i - 1].first) {
          // The engine's code has the first base highest; ours the lowest.
          std::uint64_t high_first = 0;
          for (std::uint32_t j = 0; j < s; ++j)
            high_first = high_first << 2 | ((seeds[i].first >> (2 * j)) & 3);
          members.emplace_back(high_first, static_cast<std::uint32_t>(members.size()));
        }
        group.refs.push_back(seeds[i].second);
      }
      group.begin.push_back(static_cast<std::uint32_t>(seeds.size()));
      group.engine.push_back(make_group(s, members, true));
    } else {
      group.present.assign((codes + 63) / 64, 0);
      group.begin.assign(codes + 1, 0);
      for (const auto& seed : seeds) ++group.begin[seed.first + 1];
      std::partial_sum(group.begin.begin(), group.begin.end(), group.begin.begin());
      for (const auto& [code, ref] : seeds) {
        group.refs.push_back(ref);  // sorted by code: refs[begin[code] ..) in place
        group.present[code >> 6] |= std::uint64_t{1} << (code & 63);
      }
      search.dense += static_cast<double>(seeds.size()) / static_cast<double>(codes);
    }
    search.groups.push_back(std::move(group));
  }
  for (std::uint32_t length = 1; length <= kMaxWindowTable; ++length) {
    if (short_patterns[length].empty()) continue;
    WindowTable table;
    table.length = length;
    table.patterns = short_patterns[length];
    const std::uint64_t codes = std::uint64_t{1} << (2 * length);
    table.bits.assign((codes + 63) / 64, 0);
    for (std::uint64_t code = 0; code < codes; ++code)
      for (const std::uint32_t pattern : table.patterns) {
        const std::uint64_t x = code ^ search.patterns[pattern].code;
        if (count_positions((x | x >> 1) & kLowBits) <= search.effective) {
          table.bits[code >> 6] |= std::uint64_t{1} << (code & 63);
          break;
        }
      }
    table.stand_in = 4;
    for (std::uint8_t base = 0; base < 4 && table.stand_in > 3; ++base) {
      std::uint64_t run = 0;
      for (std::uint32_t k = 0; k < length; ++k) run |= std::uint64_t{base} << (2 * k);
      if (!((table.bits[run >> 6] >> (run & 63)) & 1)) table.stand_in = base;
    }
    table.byte_codes = kBaseCode;
    for (auto& c : table.byte_codes)
      if (c > 3) c = table.stand_in & 3;
    // Few windows within the budget (two 9-base motifs at budget 2 on both
    // strands have 1,408 of 262,144): the packed engine's sampled filter over
    // them tests a third of the offsets or fewer, with its packed kernel, where
    // the bit set is tested at every offset. Many windows would make the
    // filter pass everywhere; the bit set is cheaper there.
    std::uint64_t set = 0;
    for (const std::uint64_t word : table.bits)
      set += static_cast<std::uint64_t>(__builtin_popcountll(word));
    if (set <= kMaxSampledWindows) {
      std::vector<std::uint64_t> first_highest(table.bits.size(), 0);
      for (std::uint64_t code = 0; code < codes; ++code) {
        if (!((table.bits[code >> 6] >> (code & 63)) & 1)) continue;
        std::uint64_t be = 0;
        for (std::uint32_t i = 0; i < length; ++i) be = be << 2 | ((code >> (2 * i)) & 3);
        first_highest[be >> 6] |= std::uint64_t{1} << (be & 63);
      }
      table.sampled.push_back(make_window_group(length, std::move(first_highest)));
    }
    search.windows.push_back(std::move(table));
  }
  for (std::uint32_t length = 1; length <= kMaxPacked; ++length)
    if (!set_codes[length].empty())
      search.piece_sets.push_back(make_piece_sets(length, search.effective, set_pieces[length],
                                                  set_codes[length], set_patterns[length]));
  std::vector<std::pair<std::string_view, std::uint32_t>> members;
  for (std::uint32_t b = 0; b < byte_texts.size(); ++b) members.emplace_back(byte_texts[b], b);
  search.byte_pieces = make_automaton(members);
  search.byte_begin.assign(1, 0);
  for (const auto& refs : byte_refs) {
    search.byte_refs.insert(search.byte_refs.end(), refs.begin(), refs.end());
    search.byte_begin.push_back(static_cast<std::uint32_t>(search.byte_refs.size()));
  }
  for (const SearchPattern& p : search.patterns)
    search.longest = std::max<std::size_t>(search.longest, p.length);
  return search;
}

namespace {

// Every site in `seq`, unordered, offsets from its start.
void find_sites(const MotifSearch& search, std::string_view seq, std::vector<MotifSite>& sites) {
  sites.clear();
  PackedRecord rec;
  if (search.dense > kPackAbove || !search.every_window.empty()) pack_record(seq, rec);
  for (const WindowTable& table : search.windows) {
    if (!table.sampled.empty())
      scan_windows_sampled(search, table, seq, sites);
    else if (table.stand_in > 3)
      scan_windows<true>(search, table, seq, sites);
    else
      scan_windows<false>(search, table, seq, sites);
  }
  for (const SeedGroup& group : search.groups)
    group.sampled ? scan_sampled(search, group, seq, rec, sites)
                  : scan_direct(search, group, seq, rec, sites);
  if (!search.byte_pieces.output.empty()) {
    std::vector<Hit> hits;
    scan_automaton(search.byte_pieces, seq, hits);
    for (const Hit& hit : hits)
      for (std::uint32_t r = search.byte_begin[hit.pattern]; r < search.byte_begin[hit.pattern + 1];
           ++r) {
        const SeedRef& ref = search.byte_refs[r];
        const SearchPattern& p = search.patterns[ref.pattern];
        propose(search, ref, static_cast<std::size_t>(hit.offset) + piece_length(p, ref.piece), seq,
                rec, sites);
      }
  }
  if (!search.piece_sets.empty()) {
    std::vector<Hit> hits;
    for (const PieceSetGroup& group : search.piece_sets)
      scan_piece_sets(group, search.effective, seq, hits);
    for (const Hit& hit : hits) sites.push_back({hit.pattern, hit.offset, 0});
  }
  for (const std::uint32_t pattern : search.every_window) {
    const SearchPattern& p = search.patterns[pattern];
    for (std::size_t at = 0; at + p.length <= seq.size(); ++at)
      if (verify(p, search.effective, seq, rec, at, 0))
        sites.push_back({pattern, static_cast<std::int64_t>(at), 0});
  }
}

// The order of the ids, without making them. An id is name "," v label,
// and ",rc" on the reverse strand, where v is the window (forward) or its
// reverse complement. Motifs come in id order (build_motif_search). Within
// a motif every v has the motif's length, so different v order their ids
// by v alone; equal v have equal labels (the label is a function of the
// motif and v), so the forward id, a prefix of the rc one, comes first.
// Entry by entry, then, offsets ascend. Where the motif holds A, C, G and T
// only, so does v, and v's 2-bit code (first base highest) orders as its
// bytes do; other motifs compare v's bytes, kept in `texts`.
MotifKey make_key(const MotifSearch& search, const MotifSite& site, const unsigned char* w,
                  std::int64_t base, std::string& texts) {
  const SearchPattern& p = search.patterns[site.pattern];
  MotifKey key{0, static_cast<std::uint64_t>(site.offset + base) | std::uint64_t{p.rc} << 63,
               p.motif, site.pattern};
  if (p.windowed) {
    key.v = site.code;  // made by scan_windows from the window's code
  } else if (search.coded[p.motif]) {
    // Complementing a base code is 3 minus it (A=0 .. T=3).
    if (p.rc)
      for (std::size_t i = p.length; i-- > 0;) key.v = key.v << 2 | (3 - kBaseCode[w[i]]);
    else
      for (std::size_t i = 0; i < p.length; ++i) key.v = key.v << 2 | kBaseCode[w[i]];
  } else {
    key.v = texts.size();
    for (std::size_t i = 0; i < p.length; ++i)
      texts.push_back(p.rc ? complement(static_cast<char>(w[p.length - 1 - i]))
                           : static_cast<char>(w[i]));
  }
  return key;
}

// Puts the keys into the built table's order and writes them out as sites:
// `code` holds v's code where the motif is coded, else v's place in `texts`.
void order_keys(const MotifSearch& search, std::vector<MotifKey>& keys, const std::string& texts,
                std::vector<MotifSite>& sites) {
  // Where every motif is coded and its code leaves room, motif and v share
  // one word, and two integer comparisons order a pair.
  if (search.one_word) {
    // A long record has many sites and few entries: the sites are grouped by
    // entry through a hash table, the entries alone are sorted, and the
    // offsets of an entry, which the engines mostly give in order already,
    // are sorted within their group.
    auto entry_key = [](const MotifKey& key) {
      return (key.v | std::uint64_t{key.motif} << kOneWordShift) << 1 | key.place >> 63;
    };
    constexpr std::uint32_t kFree = 0xffffffffu;
    const std::size_t n = keys.size();
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < 2 * n) ++bits;
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    std::vector<std::uint32_t> slots(mask + 1, kFree);
    std::vector<std::uint64_t> entries;
    std::vector<std::uint32_t> count, site_entry(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t k = entry_key(keys[i]);
      std::size_t h = static_cast<std::size_t>((k * 0x9e3779b97f4a7c15ull) >> (64 - bits));
      while (slots[h] != kFree && entries[slots[h]] != k) h = (h + 1) & mask;
      if (slots[h] == kFree) {
        slots[h] = static_cast<std::uint32_t>(entries.size());
        entries.push_back(k);
        count.push_back(0);
      }
      site_entry[i] = slots[h];
      ++count[slots[h]];
    }
    std::vector<std::uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return entries[a] < entries[b]; });
    std::vector<std::uint32_t> start(entries.size());
    std::uint32_t total = 0;
    for (const std::uint32_t e : order) {
      start[e] = total;
      total += count[e];
    }
    std::vector<MotifKey> grouped(n);
    for (std::size_t i = 0; i < n; ++i) grouped[start[site_entry[i]]++] = keys[i];
    auto by_place = [](const MotifKey& a, const MotifKey& b) { return a.place < b.place; };
    for (std::size_t first = 0; first < n;) {
      const std::uint64_t k = entry_key(grouped[first]);
      std::size_t last = first + 1;
      while (last < n && entry_key(grouped[last]) == k) ++last;
      if (!std::is_sorted(grouped.begin() + first, grouped.begin() + last, by_place))
        std::sort(grouped.begin() + first, grouped.begin() + last, by_place);
      first = last;
    }
    keys.swap(grouped);
  } else {
    std::sort(keys.begin(), keys.end(), [&](const MotifKey& a, const MotifKey& b) {
      if (a.motif != b.motif) return a.motif < b.motif;
      if (search.coded[a.motif]) {
        if (a.v != b.v) return a.v < b.v;
      } else {
        const std::size_t length = search.motifs[a.motif].size();
        const int c = texts.compare(a.v, length, texts, b.v, length);
        if (c != 0) return c < 0;
      }
      return a.place < b.place;
    });
  }
  sites.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const MotifKey& key = keys[i];
    const std::uint32_t length = search.patterns[key.pattern].length;
    sites[i] = {key.pattern, static_cast<std::int64_t>(key.place & ~(std::uint64_t{1} << 63)),
                search.coded[key.motif] ? key.v & length_mask(length) : key.v};
  }
}

// The piece driver's engine (scan/pieces.h): a text's sites with their order
// keys, made while the windows' bytes are at hand. An empty pattern's site
// at the text's end is the next text's first; end_record adds the record's
// last.
struct MotifEngine {
  const MotifSearch& search;
  std::string& texts;
  std::size_t longest() const { return search.longest; }
  void find(std::string_view text, std::int64_t base, std::vector<MotifKey>& keys) const {
    std::vector<MotifSite> found;
    find_sites(search, text, found);
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (const MotifSite& site : found)
      if (search.patterns[site.pattern].length > 0 ||
          static_cast<std::size_t>(site.offset) < text.size())
        keys.push_back(make_key(search, site, bytes + site.offset, base, texts));
  }
  std::int64_t hit_start(const MotifKey& key) const {
    return static_cast<std::int64_t>(key.place & ~(std::uint64_t{1} << 63));
  }
  std::int64_t hit_end(const MotifKey& key) const {
    return hit_start(key) + search.patterns[key.pattern].length;
  }
};

}  // namespace

void search_record(const MotifSearch& search, std::string_view seq, std::vector<MotifSite>& sites) {
  find_sites(search, seq, sites);
  std::vector<MotifKey> keys;
  keys.reserve(sites.size());
  std::string texts;
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(seq.data());
  for (const MotifSite& site : sites)
    keys.push_back(make_key(search, site, bytes + site.offset, 0, texts));
  order_keys(search, keys, texts, sites);
}

void begin_record(MotifRecordScan& scan) {
  begin_pieces(scan.pieces);
  scan.texts.clear();
}

void scan_piece(const MotifSearch& search, MotifRecordScan& scan, std::string_view piece) {
  scan_piece_with(MotifEngine{search, scan.texts}, scan.pieces, piece);
}

void end_record(const MotifSearch& search, MotifRecordScan& scan, std::vector<MotifSite>& sites) {
  for (std::uint32_t p = 0; p < search.patterns.size(); ++p)
    if (search.patterns[p].length == 0)
      scan.pieces.hits.push_back(
          make_key(search, {p, 0, 0}, nullptr, scan.pieces.length, scan.texts));
  order_keys(search, scan.pieces.hits, scan.texts, sites);
}

namespace {

// The entry of a site; for a motif that is not coded, v is `v_text` (a coded
// one's v comes from the site's code).
void append_entry_v(const MotifSearch& search, const char* v_text, const MotifSite& site,
                    std::string& out) {
  const SearchPattern& p = search.patterns[site.pattern];
  const std::string& name = search.names[p.motif];
  const char* const motif = search.motifs[p.motif].data();
  const std::size_t length = p.length;
  // Written in place: name, ",", v, at most one group of 1 + 1 + 20 + 1
  // bytes a position, ",rc", a tab and the window.
  const std::size_t start = out.size();
  out.resize(start + name.size() + 1 + length * 24 + 4 + length);
  char* at = &out[start];
  at = std::copy(name.begin(), name.end(), at);
  *at++ = ',';
  char* const v = at;
  if (search.coded[p.motif]) {
    // v from its code: the window's bytes, read again in id order, would
    // cost a cache miss a site on a long record.
    for (std::size_t i = 0; i < length; ++i)
      *at++ = "ACGT"[(site.code >> (2 * (length - 1 - i))) & 3];
  } else {
    at = std::copy(v_text, v_text + length, at);
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (v[i] == motif[i]) continue;
    const char b = v[i];
    *at++ = ',';
    *at++ = motif[i];
    at = std::to_chars(at, at + 20, i + 1).ptr;
    *at++ = b;
  }
  if (p.rc) at = std::copy_n(",rc", 3, at);
  *at++ = '\t';
  // The window: v itself, or its reverse complement.
  if (!p.rc)
    for (std::size_t i = 0; i < length; ++i) *at++ = v[i];
  else if (search.coded[p.motif])
    for (std::size_t i = 0; i < length; ++i) *at++ = "TGCA"[(site.code >> (2 * i)) & 3];
  else
    for (std::size_t i = 0; i < length; ++i) *at++ = complement(v[length - 1 - i]);
  out.resize(static_cast<std::size_t>(at - out.data()));
}

}  // namespace

void append_entry(const MotifSearch& search, std::string_view seq, const MotifSite& site,
                  std::string& out) {
  const SearchPattern& p = search.patterns[site.pattern];
  std::string v;
  if (!search.coded[p.motif]) {
    const char* const w = seq.data() + site.offset;
    for (std::size_t i = 0; i < p.length; ++i)
      v.push_back(p.rc ? complement(w[p.length - 1 - i]) : w[i]);
  }
  append_entry_v(search, v.data(), site, out);
}

void append_entry(const MotifSearch& search, const MotifRecordScan& scan, const MotifSite& site,
                  std::string& out) {
  const SearchPattern& p = search.patterns[site.pattern];
  append_entry_v(search, search.coded[p.motif] ? nullptr : scan.texts.data() + site.code, site,
                 out);
}
