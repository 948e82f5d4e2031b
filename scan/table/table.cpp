#include "scan/table/table.h"

#include <algorithm>
#include <unordered_map>

namespace {

// With at least one hit per this many entries, the hits are counted into
// place (a pass over all entries); below it they are sorted and only the
// touched entries are visited. A ratio chosen in the fast-scan work (commit
// ced7e2a) so that a large table with few sites per record costs nothing
// per untouched entry; the switch point itself was not swept.
constexpr std::size_t kCountingSortRatio = 16;

// Writes the hits (each pattern's offsets ascending,
// patterns interleaved) out as sites in entry order, once per entry that
// carries the pattern. Many hits against a small table: counted into place.
// Few hits against a large table: sorted, so that a record costs nothing per
// untouched entry.
void emit(const ScanIndex& index, std::size_t length, std::vector<Hit>& hits,
          std::vector<Site>& sites) {
  const std::size_t entries = index.entry_pattern.size();
  const std::uint32_t empty = index.empty_pattern;
  const std::size_t empty_sites = length + 1;
  if (hits.size() * kCountingSortRatio >= entries) {
    std::vector<std::size_t> count(index.pattern_lengths.size(), 0);
    for (const Hit& hit : hits) ++count[hit.pattern];
    if (empty != kNoPattern) count[empty] = empty_sites;
    std::vector<std::size_t> start(entries);
    std::size_t total = 0;
    for (std::size_t e = 0; e < entries; ++e) {
      start[e] = total;
      total += count[index.entry_pattern[e]];
    }
    sites.resize(total);
    std::fill(count.begin(), count.end(), 0);
    for (const Hit& hit : hits) {
      const std::uint32_t p = hit.pattern;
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
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.pattern != b.pattern ? a.pattern < b.pattern : a.offset < b.offset;
  });
  std::vector<std::uint32_t> touched;  // entries with a site
  auto add_entries = [&](std::uint32_t p) {
    touched.insert(touched.end(), index.pattern_entries.begin() + index.entry_begin[p],
                   index.pattern_entries.begin() + index.entry_begin[p + 1]);
  };
  for (std::size_t h = 0; h < hits.size(); ++h)
    if (h == 0 || hits[h].pattern != hits[h - 1].pattern) add_entries(hits[h].pattern);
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
                                  [](const Hit& hit, std::uint32_t q) { return hit.pattern < q; });
    for (; first != hits.end() && first->pattern == p; ++first) sites.push_back({e, first->offset});
  }
}

// The index's engines behind the piece driver: both kinds of pattern in one
// pass over the text.
struct IndexEngine {
  const ScanIndex& index;

  std::size_t longest() const { return index.longest; }
  void find(std::string_view text, std::int64_t base, std::vector<Hit>& hits) const {
    const std::size_t first = hits.size();
    scan_packed(index.packed, text, hits);
    scan_automaton(index.automaton, text, hits);
    if (base != 0)
      for (std::size_t h = first; h < hits.size(); ++h) hits[h].offset += base;
  }
  std::int64_t hit_start(const Hit& hit) const { return hit.offset; }
  std::int64_t hit_end(const Hit& hit) const {
    return hit.offset + index.pattern_lengths[hit.pattern];
  }
};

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
    const auto [it, added] =
        numbers.try_emplace(variant, static_cast<std::uint32_t>(patterns.size()));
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
  std::vector<std::pair<std::string_view, std::uint32_t>> bytewise;
  for (std::uint32_t p = 0; p < patterns.size(); ++p) {
    const std::string_view pattern = patterns[p];
    index.pattern_lengths.push_back(static_cast<std::uint32_t>(pattern.size()));
    if (pattern.empty())
      index.empty_pattern = p;
    else if (packable(pattern))
      by_length[pattern.size()].emplace_back(pack(pattern), p);
    else
      bytewise.emplace_back(pattern, p);
  }
  // Several lengths share one pass of whole-window tests; one length alone
  // may test sampled offsets.
  const bool one_length = std::count_if(by_length.begin(), by_length.end(),
                                        [](const auto& v) { return !v.empty(); }) == 1;
  for (std::uint32_t length = 1; length <= kMaxPacked; ++length)
    if (!by_length[length].empty())
      index.packed.push_back(make_group(length, by_length[length], one_length));
  index.automaton = make_automaton(bytewise);
  for (const std::uint32_t length : index.pattern_lengths)
    index.longest = std::max<std::size_t>(index.longest, length);
  return index;
}

void scan_record(const ScanIndex& index, std::string_view seq, std::vector<Site>& sites) {
  sites.clear();
  std::vector<Hit> hits;
  scan_packed(index.packed, seq, hits);
  scan_automaton(index.automaton, seq, hits);
  emit(index, seq.size(), hits, sites);
}

void begin_record(RecordScan& scan) { begin_pieces(scan); }

void scan_piece(const ScanIndex& index, RecordScan& scan, std::string_view piece) {
  scan_piece_with(IndexEngine{index}, scan, piece);
}

void end_record(const ScanIndex& index, RecordScan& scan, std::vector<Site>& sites) {
  record_sites(index, scan.length, scan.hits, sites);
}

void scan_chunk(const ScanIndex& index, std::string_view text, std::int64_t base,
                std::size_t overlap, std::vector<Hit>& hits) {
  scan_chunk_with(IndexEngine{index}, text, base, overlap, hits);
}

void record_sites(const ScanIndex& index, std::int64_t length, std::vector<Hit>& hits,
                  std::vector<Site>& sites) {
  sites.clear();
  emit(index, static_cast<std::size_t>(length), hits, sites);
}

std::vector<std::int64_t> findall(std::string_view seq, std::string_view pattern) {
  std::vector<std::int64_t> offsets;
  for (std::size_t at = seq.find(pattern); at != std::string_view::npos;
       at = seq.find(pattern, at + 1))
    offsets.push_back(static_cast<std::int64_t>(at));
  return offsets;
}
