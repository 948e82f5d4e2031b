#include "scan/motif_search.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "scan/codes.h"

namespace {

// Pieces longer than this are cut to it: a direct table of 4^10 refs (4 MiB)
// and a 128 KiB bit set, while one random 10-mer in a million passes.
constexpr std::uint32_t kMaxSeed = 10;
constexpr std::uint64_t kLowBits = 0x5555555555555555ull;  // bit 2i of every position i

int effective_budget(int budget, std::size_t length) {
  if (budget < 0) return length == 0 ? 0 : 1;
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(budget), length));
}

std::uint64_t length_mask(std::uint32_t length) {
  return length >= 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * length)) - 1;
}

// The record as 2-bit codes, 32 bases a word (base i in bits 2i of word
// i / 32), and a mask with bit 2i set where byte i is no A, C, G or T (coded
// 0). One spare word at the end lets a window be read from two words.
struct PackedRecord {
  std::vector<std::uint64_t> codes, other;
};

void pack_record(std::string_view seq, PackedRecord& rec) {
  const std::size_t words = seq.size() / 32 + 2;
  rec.codes.assign(words, 0);
  rec.other.assign(words, 0);
  for (std::size_t i = 0; i < seq.size(); ++i) {
    const std::uint64_t c = kBaseCode[static_cast<unsigned char>(seq[i])];
    const unsigned shift = 2 * (i & 31);
    rec.codes[i >> 5] |= (c & 3) << shift;
    rec.other[i >> 5] |= (c >> 2) << shift;
  }
}

std::uint64_t window_bits(const std::vector<std::uint64_t>& words, std::size_t at) {
  const std::size_t w = at >> 5;
  const unsigned shift = 2 * (at & 31);
  std::uint64_t x = words[w] >> shift;
  if (shift != 0) x |= words[w + 1] << (64 - shift);
  return x;
}

std::uint64_t piece_mask(const SearchPattern& p, std::uint32_t piece) {
  return (length_mask(p.seed) & kLowBits) << (2 * piece * p.step);
}

// Whether the window at `at` is a site of p, proposed by piece `piece` (0 for
// a pattern verified at every window). A window holds several exact pieces
// at once; it is kept only for the first of them, so that each site is
// reported once without a record of the ones seen.
bool verify_packed(const SearchPattern& p, int e, std::string_view seq, const PackedRecord& rec,
                   std::size_t at, std::uint32_t piece) {
  const std::uint64_t mask = length_mask(p.length);
  const std::uint64_t other = window_bits(rec.other, at) & mask;
  // A window byte outside A, C, G, T must equal the motif's byte there.
  if (other & ~p.other) return false;
  for (std::uint64_t both = other; both != 0; both &= both - 1) {
    const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(both)) / 2;
    if (seq[at + i] != p.text[i]) return false;
  }
  const std::uint64_t x = (window_bits(rec.codes, at) ^ p.code) & mask;
  // Differing positions: base against base with other codes, or a window
  // base where the motif holds another byte.
  const std::uint64_t differ = (((x | x >> 1) & kLowBits) & ~(other | p.other)) | (p.other & ~other);
  if (__builtin_popcountll(differ) > e) return false;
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
    if (seq.compare(at + std::size_t{k} * p.step, p.seed,
                    std::string_view(p.text).substr(std::size_t{k} * p.step, p.seed)) == 0)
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
  const std::size_t before = std::size_t{ref.piece} * p.step + p.seed;
  if (end < before || end - before + p.length > seq.size()) return;
  const std::size_t at = end - before;
  if (verify(p, search.effective, seq, rec, at, ref.piece))
    sites.push_back({ref.pattern, static_cast<std::int64_t>(at)});
}

void scan_group(const MotifSearch& search, const SeedGroup& group, std::string_view seq,
                const PackedRecord& rec, std::vector<MotifSite>& sites) {
  const std::uint32_t s = group.length;
  const unsigned top = 2 * (s - 1);
  const std::uint64_t* const present = group.present.data();
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(seq.data());
  std::uint64_t code = 0;
  std::uint32_t run = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    const std::uint64_t c = kBaseCode[bytes[i]];
    code = code >> 2 | (c & 3) << top;
    run = c > 3 ? 0 : run + 1;
    if (run < s || !((present[code >> 6] >> (code & 63)) & 1)) continue;
    for (std::uint32_t r = group.begin[code]; r < group.begin[code + 1]; ++r)
      propose(search, group.refs[r], i + 1, seq, rec, sites);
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

MotifSearch build_motif_search(const MotifTable& motifs, int budget, bool rc) {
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
  // One budget for all: e depends on the length only through the cap at it,
  // and each pattern keeps it below its length.
  search.effective = budget < 0 ? 1 : budget;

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
        if (c > 3) p.other |= std::uint64_t{1} << (2 * i);
        else p.code |= c << (2 * i);
      }
      const int e = effective_budget(budget, p.length);
      const std::uint32_t pattern = static_cast<std::uint32_t>(search.patterns.size());
      if (p.length > 0) {
        p.step = p.length / static_cast<std::uint32_t>(e + 1);
        p.seed = std::min(p.step, kMaxSeed);
      }
      // Seeds pay when a pattern's pieces propose fewer windows than one in
      // four of the offsets, at random bases; otherwise every window is checked.
      if (p.seed == 0 || (std::uint64_t{1} << (2 * p.seed)) < 4 * std::uint64_t(e + 1)) {
        p.seed = 0;
        search.every_window.push_back(pattern);
      } else {
        for (std::uint32_t k = 0; k <= static_cast<std::uint32_t>(e); ++k) {
          const std::string piece = p.text.substr(std::size_t{k} * p.step, p.seed);
          if (std::all_of(piece.begin(), piece.end(),
                          [](char c) { return kBaseCode[static_cast<unsigned char>(c)] < 4; })) {
            std::uint64_t code = 0;
            for (std::size_t j = 0; j < piece.size(); ++j)
              code |= std::uint64_t{kBaseCode[static_cast<unsigned char>(piece[j])]} << (2 * j);
            by_length[p.seed].push_back({code, {pattern, k}});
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
    if (by_length[s].empty()) continue;
    SeedGroup group;
    group.length = s;
    const std::size_t codes = std::size_t{1} << (2 * s);
    group.present.assign((codes + 63) / 64, 0);
    group.begin.assign(codes + 1, 0);
    for (const auto& [code, ref] : by_length[s]) ++group.begin[code + 1];
    std::partial_sum(group.begin.begin(), group.begin.end(), group.begin.begin());
    group.refs.resize(by_length[s].size());
    std::vector<std::uint32_t> fill(group.begin.begin(), group.begin.end() - 1);
    for (const auto& [code, ref] : by_length[s]) {
      group.refs[fill[code]++] = ref;
      group.present[code >> 6] |= std::uint64_t{1} << (code & 63);
    }
    search.groups.push_back(std::move(group));
  }
  std::vector<std::pair<std::string_view, std::uint32_t>> members;
  for (std::uint32_t b = 0; b < byte_texts.size(); ++b) members.emplace_back(byte_texts[b], b);
  search.byte_pieces = make_automaton(members);
  search.byte_begin.assign(1, 0);
  for (const auto& refs : byte_refs) {
    search.byte_refs.insert(search.byte_refs.end(), refs.begin(), refs.end());
    search.byte_begin.push_back(static_cast<std::uint32_t>(search.byte_refs.size()));
  }
  return search;
}

void search_record(const MotifSearch& search, std::string_view seq, std::vector<MotifSite>& sites) {
  sites.clear();
  PackedRecord rec;
  pack_record(seq, rec);
  for (const SeedGroup& group : search.groups) scan_group(search, group, seq, rec, sites);
  if (!search.byte_pieces.output.empty()) {
    std::vector<Hit> hits;
    scan_automaton(search.byte_pieces, seq, hits);
    for (const Hit& hit : hits)
      for (std::uint32_t r = search.byte_begin[hit.pattern]; r < search.byte_begin[hit.pattern + 1];
           ++r) {
        const SeedRef& ref = search.byte_refs[r];
        const SearchPattern& p = search.patterns[ref.pattern];
        propose(search, ref, static_cast<std::size_t>(hit.offset) + p.seed, seq, rec, sites);
      }
  }
  for (const std::uint32_t pattern : search.every_window) {
    const SearchPattern& p = search.patterns[pattern];
    for (std::size_t at = 0; at + p.length <= seq.size(); ++at)
      if (verify(p, search.effective, seq, rec, at, 0))
        sites.push_back({pattern, static_cast<std::int64_t>(at)});
  }

  // The order of the ids, without making them. An id is name "," v label,
  // and ",rc" on the reverse strand, where v is the window (forward) or its
  // reverse complement. Motifs come in id order (build_motif_search). Within
  // a motif every v has the motif's length, so different v order their ids
  // by v alone; equal v have equal labels (the label is a function of the
  // motif and v), so the forward id, a prefix of the rc one, comes first.
  // Entry by entry, then, offsets ascend. Where the motif holds A, C, G and T
  // only, so does v, and v's 2-bit code (first base highest) orders as its
  // bytes do; other motifs compare v's bytes.
  struct Key {
    std::uint32_t motif;
    std::uint32_t rc;
    std::uint64_t code;   // v's code, where the motif is coded
    std::int64_t offset;
    std::size_t text;     // otherwise v's bytes in `texts`
    std::uint32_t pattern;
  };
  std::vector<Key> keys;
  keys.reserve(sites.size());
  std::string texts;
  for (const MotifSite& site : sites) {
    const SearchPattern& p = search.patterns[site.pattern];
    Key key{p.motif, p.rc ? 1u : 0u, 0, site.offset, texts.size(), site.pattern};
    const std::string_view w = seq.substr(static_cast<std::size_t>(site.offset), p.length);
    if (search.coded[p.motif]) {
      // Complementing a base code is 3 minus it (A=0 .. T=3).
      for (std::size_t i = 0; i < w.size(); ++i)
        key.code = key.code << 2 |
                   (p.rc ? 3 - kBaseCode[static_cast<unsigned char>(w[w.size() - 1 - i])]
                         : kBaseCode[static_cast<unsigned char>(w[i])]);
    } else {
      texts.append(p.rc ? reverseComplement(std::string(w)) : std::string(w));
    }
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.motif != b.motif) return a.motif < b.motif;
    if (search.coded[a.motif]) {
      if (a.code != b.code) return a.code < b.code;
    } else {
      const std::size_t length = search.motifs[a.motif].size();
      const int c = texts.compare(a.text, length, texts, b.text, length);
      if (c != 0) return c < 0;
    }
    if (a.rc != b.rc) return a.rc < b.rc;
    return a.offset < b.offset;
  });
  for (std::size_t i = 0; i < keys.size(); ++i) sites[i] = {keys[i].pattern, keys[i].offset};
}

void append_entry(const MotifSearch& search, std::string_view seq, const MotifSite& site,
                  std::string& out) {
  const SearchPattern& p = search.patterns[site.pattern];
  const std::string& motif = search.motifs[p.motif];
  const std::string_view w = seq.substr(static_cast<std::size_t>(site.offset), p.length);
  const std::string v = p.rc ? reverseComplement(std::string(w)) : std::string(w);
  out.append(search.names[p.motif]).append(",").append(v);
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] != motif[i])
      out.append(",").append(1, motif[i]).append(std::to_string(i + 1)).append(1, v[i]);
  if (p.rc) out.append(",rc");
  out.append("\t").append(w);
}
