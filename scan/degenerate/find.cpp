// scan/degenerate/find.cpp - the sites in a text: windows by table where a
// group has one, else from the text's bit planes, the PAM's sets first,
// then the pieces' keys and the patterns' planes.
#include <algorithm>

#include "motif/motif.h"
#include "scan/bits.h"
#include "scan/codes.h"
#include "scan/degenerate/degenerate_parts.h"

using namespace degenerate_parts;

namespace {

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

// The text's bit planes: the 2-bit code's low and high bit, and the bytes
// that are no base (also every position past the end), with words to spare.
struct Planes {
  std::vector<std::uint64_t> lo, hi, bad;
};

Planes text_planes(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t words = n / 64 + 3;
  Planes planes{std::vector<std::uint64_t>(words, 0), std::vector<std::uint64_t>(words, 0),
                std::vector<std::uint64_t>(words, ~std::uint64_t{0})};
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
    planes.lo[w] = l;
    planes.hi[w] = h;
    planes.bad[w] = b;
  }
  return planes;
}

// What the sites of one group are found from and go to. The planes and the
// working space are held by pointer, so that a site's appending leaves them
// in registers.
struct PlaneScan {
  const CodeSearch& search;
  const CodeGroup& group;
  std::string_view text;
  std::int64_t base;
  const std::uint64_t* lo;
  const std::uint64_t* hi;
  std::uint32_t seed_limit;  // without a seed its positions are none, and any limit holds
  std::uint64_t* window;     // the window's four base planes (group.words each)
  std::uint64_t* missed;     // a pattern's mismatch positions
  std::string* oriented;
  std::vector<LabelledHit>* hits;
};

// The sites of a strand's patterns at offset o, for a group of one word:
// the window's planes and the patterns' stay in registers, and each
// bucket's patterns lie side by side.
[[gnu::always_inline]] inline void one_word_sites(const PlaneScan& scan, const CodeStrand& strand,
                                                  std::size_t o) {
  const std::size_t keys = std::size_t{1} << (2 * strand.key_length);
  const std::uint64_t key_mask = low_bits(strand.key_length);
  const std::uint64_t l = bits_at(scan.lo, o), h = bits_at(scan.hi, o);
  const std::uint64_t a = ~h & ~l, cc = ~h & l, g = h & ~l, t = h & l;
  const std::uint32_t budget = scan.group.budget;
  const std::uint32_t seed_limit = scan.seed_limit;
  // The mismatches of the pattern at q, or nothing when they are too many.
  const auto mismatches = [&](const std::uint64_t* q, std::uint64_t& miss) {
    miss = ~((a & q[0]) | (cc & q[1]) | (g & q[2]) | (t & q[3])) & q[4];
    std::uint32_t left = budget;
    if (!at_most(miss, left)) return false;
    left = seed_limit;
    return at_most(miss & q[5], left);
  };
  const auto emit = [&](std::uint32_t p) {
    append_site(scan.search, strand, p, scan.text, scan.base, o, scan.group.length, *scan.oriented,
                *scan.hits);
  };
  const std::size_t pieces = strand.key_start.size();
  const std::uint32_t* const begin = strand.begin.data();
  const std::uint64_t* const planes = strand.ref_words.data();
  for (std::size_t k = 0; k < pieces; ++k) {
    const std::uint32_t at = strand.key_start[k];
    const std::size_t key = ((l >> at) & key_mask) | (((h >> at) & key_mask) << strand.key_length);
    const std::size_t slot = k * keys + key;
    const std::uint64_t* q = planes + 8 * std::size_t{begin[slot]};
    const std::uint64_t* const end = planes + 8 * std::size_t{begin[slot + 1]};
    for (; q != end; q += 8) {
      std::uint64_t miss;
      if (!mismatches(q, miss)) continue;
      // A site whose earlier key matched too was found there.
      bool first = true;
      for (std::size_t j = 0; j < k && first; ++j) first = (miss & strand.key_masks[j]) != 0;
      if (first) emit(static_cast<std::uint32_t>(q[6]));
    }
  }
  for (const std::uint32_t p : strand.always) {
    std::uint64_t miss;
    if (mismatches(&strand.one_word[8 * std::size_t{p}], miss)) emit(p);
  }
}

// The same over the window's words, for a group of several.
[[gnu::always_inline]] inline void words_sites(const PlaneScan& scan, const CodeStrand& strand,
                                               std::size_t o) {
  const std::size_t keys = std::size_t{1} << (2 * strand.key_length);
  const std::uint64_t key_mask = low_bits(strand.key_length);
  const std::uint32_t gw = scan.group.words;
  const std::uint32_t budget = scan.group.budget;
  const std::uint32_t seed_limit = scan.seed_limit;
  const std::uint64_t* const lo = scan.lo;
  const std::uint64_t* const hi = scan.hi;
  std::uint64_t* const window = scan.window;
  std::uint64_t* const missed = scan.missed;
  for (std::uint32_t t = 0; t < gw; ++t) {
    const std::uint64_t l = bits_at(lo, o + 64 * t);
    const std::uint64_t h = bits_at(hi, o + 64 * t);
    window[t] = ~h & ~l;
    window[gw + t] = ~h & l;
    window[2 * gw + t] = h & ~l;
    window[3 * gw + t] = h & l;
  }
  const auto verify = [&](std::uint32_t p, std::size_t piece) {
    const CodePattern& pattern = strand.patterns[p];
    std::uint32_t left = budget, seed_left = seed_limit;
    for (std::uint32_t t = 0; t < gw; ++t) {
      const std::uint64_t match = (window[t] & pattern.planes[t]) |
                                  (window[gw + t] & pattern.planes[gw + t]) |
                                  (window[2 * gw + t] & pattern.planes[2 * gw + t]) |
                                  (window[3 * gw + t] & pattern.planes[3 * gw + t]);
      missed[t] = ~match & pattern.counted[t];
      if (!at_most(missed[t], left) || !at_most(missed[t] & pattern.seed[t], seed_left)) return;
    }
    for (std::size_t k = 0; k < piece; ++k) {
      bool exact = true;
      for (std::uint32_t t = 0; t < gw && exact; ++t)
        exact = (missed[t] & strand.key_masks[k * gw + t]) == 0;
      if (exact) return;
    }
    append_site(scan.search, strand, p, scan.text, scan.base, o, scan.group.length, *scan.oriented,
                *scan.hits);
  };
  for (std::size_t k = 0; k < strand.key_start.size(); ++k) {
    const std::size_t at = o + strand.key_start[k];
    const std::size_t key =
        (bits_at(lo, at) & key_mask) | ((bits_at(hi, at) & key_mask) << strand.key_length);
    const std::size_t slot = k * keys + key;
    for (std::uint32_t r = strand.begin[slot]; r < strand.begin[slot + 1]; ++r)
      verify(strand.refs[r], k);
  }
  for (const std::uint32_t p : strand.always) verify(p, 0);
}

// A group without a window table: the windows of bases only, those whose
// PAM positions hold its sets on a strand, then the strand's patterns.
void find_by_planes(const CodeSearch& search, const CodeGroup& group, std::string_view text,
                    std::int64_t base, const Planes& planes, std::uint32_t seed_limit,
                    std::string& oriented, std::vector<LabelledHit>& hits) {
  const std::size_t m = group.length, n = text.size();
  const std::size_t starts = n - m + 1;
  const std::size_t start_words = (starts + 63) / 64;
  const std::uint32_t gw = group.words;
  std::vector<std::uint64_t> window(4 * std::size_t{gw}, 0), missed(gw, 0);
  const std::uint64_t* const lo = planes.lo.data();
  const std::uint64_t* const hi = planes.hi.data();
  const std::uint64_t* const bad = planes.bad.data();
  std::vector<std::uint64_t> clean(start_words, 0);  // windows of bases only, bit per start
  for (std::size_t w = 0; w < start_words; ++w) {
    std::uint64_t c = w + 1 < start_words ? ~std::uint64_t{0}
                                          : low_bits(static_cast<std::uint32_t>(starts - w * 64));
    for (std::size_t q = 0; q < m && c != 0; ++q) c &= ~bits_at(bad, w * 64 + q);
    clean[w] = c;
  }
  const PlaneScan scan{search,     group,         text,          base,      lo,   hi,
                       seed_limit, window.data(), missed.data(), &oriented, &hits};
  for (const CodeStrand& strand : group.strands)
    for (std::size_t w = 0; w < start_words; ++w) {
      std::uint64_t c = clean[w];
      for (const auto& [at, set] : strand.pam) {
        if (c == 0) break;
        c &= in_set(set, bits_at(lo, w * 64 + at), bits_at(hi, w * 64 + at));
      }
      while (c != 0) {
        const std::size_t o = w * 64 + static_cast<std::size_t>(__builtin_ctzll(c));
        c &= c - 1;
        if (gw == 1)
          one_word_sites(scan, strand, o);
        else
          words_sites(scan, strand, o);
      }
    }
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
  const Planes planes = text_planes(text);
  const std::uint32_t seed_limit = static_cast<std::uint32_t>(
      std::min<std::size_t>(rules.seeded ? rules.seed_limit : 0, 0xffffffffu));
  std::string oriented;
  for (const CodeGroup& group : groups) {
    if (group.length > n) break;
    if (group.table_any.empty())
      find_by_planes(*this, group, text, base, planes, seed_limit, oriented, hits);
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
