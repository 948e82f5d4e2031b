#include "scan/seed/seed.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "scan/codes.h"
#include "scan/kernels/kernels.h"
#include "scan/seed/seed_parts.h"

using namespace seed_parts;

namespace {

// The record as 2-bit codes, 32 bases a word in the order of scan/codes.h
// (byte i in word i / 32, the first byte highest), and a mask with the low
// bit of a base set where the byte is no A, C, G or T (coded 0). One spare
// word at the end lets a window be read from two words. Made only where
// candidates are dense; sparse ones read the window's bytes.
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
      code = code << 2 | (c & 3);
      other = other << 2 | (c >> 2);
    }
    // count >= 1: the shift stays below 64.
    const unsigned fill = static_cast<unsigned>(2 * (32 - count));
    rec.codes[w] = code << fill;
    rec.other[w] = other << fill;
  }
}

// The code of the `length` bases (0 to 32) from byte `at` on.
std::uint64_t window_bits(const std::vector<std::uint64_t>& words, std::size_t at,
                          std::uint32_t length) {
  if (length == 0) return 0;
  const std::size_t w = at >> 5;
  const unsigned shift = 2 * (at & 31);
  std::uint64_t x = words[w] << shift;
  if (shift != 0) x |= words[w + 1] >> (64 - shift);
  return x >> (64 - 2 * length);
}

// v's code from the window's code of `length` bases: the window itself on
// the forward strand; on the reverse one v is the complement read
// backwards, so its code is the window's with every base complemented (3
// minus it) and the bases in reverse order.
std::uint64_t v_code(std::uint64_t window, std::uint32_t length, bool rc) {
  if (!rc) return window;
  std::uint64_t x = __builtin_bswap64(~window & length_mask(length));
  x = ((x >> 4) & 0x0f0f0f0f0f0f0f0full) | ((x & 0x0f0f0f0f0f0f0f0full) << 4);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  return length == 0 ? 0 : x >> (64 - 2 * length);
}

std::uint64_t piece_mask(const SearchPattern& p, std::uint32_t piece) {
  const std::size_t after = p.length - piece_start(p, piece) - piece_length(p, piece);
  return (length_mask(piece_length(p, piece)) & kLowBits) << (2 * after);
}

// Whether the window at `at` is a site of p, proposed by piece `piece` (0 for
// a pattern verified at every window). A window holds several exact pieces
// at once; it is kept only for the first of them, so that each site is
// reported once without a record of the ones seen.
bool verify_packed(const SearchPattern& p, int e, std::string_view seq, const PackedRecord& rec,
                   std::size_t at, std::uint32_t piece) {
  std::uint64_t codes, other;
  if (rec.made) {
    codes = window_bits(rec.codes, at, p.length);
    other = window_bits(rec.other, at, p.length);
  } else {
    codes = other = 0;
    for (std::size_t i = 0; i < p.length; ++i) {
      const std::uint64_t c = kBaseCode[static_cast<unsigned char>(seq[at + i])];
      codes = codes << 2 | (c & 3);
      other = other << 2 | (c >> 2);
    }
  }
  // A window byte outside A, C, G, T must equal the motif's byte there.
  if (other & ~p.other) return false;
  for (std::uint64_t both = other; both != 0; both &= both - 1) {
    const std::size_t i = p.length - 1 - static_cast<std::size_t>(__builtin_ctzll(both)) / 2;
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

// Rolls the 2-bit code of the last `length` bytes along `seq`, tests it in
// the bit set `bits` and hands the ends and codes of the windows that pass
// to `take`, a batch at a time. Passing offsets are noted without a branch
// (a pass rate of one in five or so, as dense seeds have, would mispredict
// often). With CountBases a window must hold bases only; otherwise `codes`
// maps other bytes to a stand-in base whose run passes no test, and whoever
// takes a window checks its bytes.
template <bool CountBases, typename Take>
void roll_windows(std::string_view seq, std::uint32_t length, const std::uint8_t* codes,
                  const std::uint64_t* bits, Take take) {
  const std::uint64_t mask = length_mask(length);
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
      code = (code << 2 | (c & 3)) & mask;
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
// Hands on the window of bases at `at` (code `key`) as a site of each of the
// table's patterns within the budget of it.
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
    for (std::uint32_t i = 0; i < table.length; ++i) key = key << 2 | kBaseCode[bytes[at + i]];
    take_window(search, table, at, key, sites);
  }
}

// Sparse seeds: the packed engine finds them (with its sampled filter, as
// for exact variants), a block at a time so that its hits stay few. Blocks
// overlap by length - 1 bytes, so each piece start falls in one block.
void scan_seeds_sampled(const MotifSearch& search, const SeedGroup& group, std::string_view seq,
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
    group.sampled ? scan_seeds_sampled(search, group, seq, rec, sites)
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
