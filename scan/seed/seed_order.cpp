// The order of a record's sites in the seed scan, and their entries' text.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <numeric>
#include <utility>

#include "scan/codes.h"
#include "scan/seed/seed_parts.h"
#include "scan/seed/seed.h"

namespace seed_parts {

// The order of the ids, without making them. An id is name "," v label,
// and ",rc" on the reverse strand, where v is the window (forward) or its
// reverse complement. Motifs come in id order (build_motif_search). Within
// a motif every v has the motif's length, so different v order their ids
// by v alone; equal v have equal labels (the label is a function of the
// motif and v), so the forward id, a prefix of the rc one, comes first.
// Entry by entry, then, offsets ascend. Where the motif holds A, C, G and T
// only, so does v, and v's 2-bit code (scan/codes.h) orders as its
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
    auto entry_key = [](const MotifKey& key) { return key_word(key); };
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

}  // namespace seed_parts

using namespace seed_parts;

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
