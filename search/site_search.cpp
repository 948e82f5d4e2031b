#include "search/site_search.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "scan/codes.h"
#include "scan/pack_kernel.h"
#include "scan/seed_parts.h"

TableRoute make_table_route(const VariantTable& variants) {
  TableRoute route;
  route.index = build_index(variants);
  route.tails.resize(route.index.ids.size());
  for (std::size_t e = 0; e < route.tails.size(); ++e)
    route.tails[e]
        .append("\t")
        .append(route.index.ids[e])
        .append("\t")
        .append(route.index.variants[e])
        .append("\n");
  return route;
}

void TableRoute::take(Pieces& pieces, std::vector<SiteKey>& keys) const {
  for (const Hit& hit : pieces.hits)
    for (std::uint32_t k = index.entry_begin[hit.pattern]; k < index.entry_begin[hit.pattern + 1];
         ++k)
      keys.push_back({index.pattern_entries[k], static_cast<std::uint64_t>(hit.offset)});
  pieces.hits.clear();
}

void TableRoute::chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                            std::vector<SiteKey>& keys) const {
  RecordScan scan;
  begin_record(scan);
  const std::int64_t seam = static_cast<std::int64_t>(overlap);
  for (std::size_t at = 0; at < text.size(); at += kKeyedPart) {
    scan_piece(index, scan, text.substr(at, kKeyedPart));
    // Past the first chunk, a site that ends inside the overlap was found
    // in the chunk before.
    scan.hits.erase(std::remove_if(scan.hits.begin(), scan.hits.end(),
                                   [&](const Hit& hit) {
                                     return hit.offset + index.pattern_lengths[hit.pattern] <= seam;
                                   }),
                    scan.hits.end());
    for (Hit& hit : scan.hits) hit.offset += base;
    take(scan, keys);
  }
}

namespace {

// The key of a site of the piece scan: the word order_keys groups by, then
// the offset.
SiteKey motif_key(const MotifKey& key, std::int64_t base) {
  return {(key.v | std::uint64_t{key.motif} << seed_parts::kOneWordShift) << 1 | key.place >> 63,
          (key.place & ~(std::uint64_t{1} << 63)) + static_cast<std::uint64_t>(base)};
}

}  // namespace

MotifRoute make_motif_route(MotifSearch search) {
  MotifRoute route{std::move(search), {}};
  route.strand_patterns.assign(2 * route.search.motifs.size(), 0);
  for (std::uint32_t p = 0; p < route.search.patterns.size(); ++p) {
    const SearchPattern& pattern = route.search.patterns[p];
    route.strand_patterns[2 * pattern.motif + (pattern.rc ? 1 : 0)] = p;
  }
  return route;
}

bool MotifRoute::keyed() const {
  return search.one_word && std::none_of(search.patterns.begin(), search.patterns.end(),
                                         [](const SearchPattern& p) { return p.length == 0; });
}

void MotifRoute::take(Pieces& pieces, std::vector<SiteKey>& keys) const {
  for (const MotifKey& key : pieces.pieces.hits) keys.push_back(motif_key(key, 0));
  pieces.pieces.hits.clear();
}

void MotifRoute::chunk_keys(std::string_view text, std::int64_t base, std::size_t overlap,
                            std::vector<SiteKey>& keys) const {
  MotifRecordScan scan;
  begin_record(scan);
  for (std::size_t at = 0; at < text.size(); at += kKeyedPart) {
    scan_piece(search, scan, text.substr(at, kKeyedPart));
    for (const MotifKey& key : scan.pieces.hits) {
      const std::uint64_t start = key.place & ~(std::uint64_t{1} << 63);
      // Past the first chunk, a site that ends inside the overlap was found
      // in the chunk before.
      if (start + search.patterns[key.pattern].length <= overlap) continue;
      keys.push_back(motif_key(key, base));
    }
    scan.pieces.hits.clear();
  }
}

void MotifRoute::tail(const SiteKey& key, std::string& line) const {
  const std::uint64_t word = key.high >> 1;
  const std::uint32_t motif = static_cast<std::uint32_t>(word >> seed_parts::kOneWordShift);
  const std::uint32_t pattern = strand_patterns[2 * motif + (key.high & 1)];
  const MotifSite site{pattern, static_cast<std::int64_t>(key.low),
                       word & length_mask(search.patterns[pattern].length)};
  line.push_back('\t');
  append_entry(search, std::string_view(), site, line);
  line.push_back('\n');
}

namespace {

// The order search_record gives a record's sites: by motif, then v (the
// window, or its reverse complement on the reverse strand), the forward
// strand first, then by offset. No two sites are equal under it.
bool site_before(const MotifSearch& search, const ChunkMotifSite& a, const ChunkMotifSite& b) {
  const SearchPattern& pa = search.patterns[a.site.pattern];
  const SearchPattern& pb = search.patterns[b.site.pattern];
  if (pa.motif != pb.motif) return pa.motif < pb.motif;
  if (search.coded[pa.motif]) {
    if (a.site.code != b.site.code) return a.site.code < b.site.code;
  } else {
    const auto v = [](const SearchPattern& p, const std::string& w) {
      if (!p.rc) return w;
      std::string r(w.rbegin(), w.rend());
      for (char& c : r) c = complement(c);
      return r;
    };
    const std::string va = v(pa, a.window), vb = v(pb, b.window);
    if (va != vb) return va < vb;
  }
  if (pa.rc != pb.rc) return !pa.rc;
  return a.site.offset < b.site.offset;
}

}  // namespace

std::size_t MotifRoute::longest() const {
  std::size_t most = 0;
  for (const std::string& m : search.motifs) most = std::max(most, m.size());
  return most;
}

void MotifRoute::chunk(std::string_view text, std::int64_t base, std::size_t overlap,
                       std::vector<Hit>& hits) const {
  std::vector<MotifSite> found;
  search_record(search, text, found);
  // Past the first chunk, a site that ends inside the overlap (an empty one
  // at its end included) was found in the chunk before.
  const bool first = base == 0 && overlap == 0;
  for (const MotifSite& site : found) {
    const SearchPattern& p = search.patterns[site.pattern];
    const std::size_t at = static_cast<std::size_t>(site.offset);
    if (!first && at + p.length <= overlap) continue;
    hits.push_back(
        {{site.pattern, site.offset + base, site.code},
         search.coded[p.motif] ? std::string() : std::string(text.substr(at, p.length))});
  }
}

void MotifRoute::finish(std::int64_t, std::vector<Hit>& hits, std::vector<ChunkSite>& sites) const {
  const auto before = [&](const ChunkMotifSite& a, const ChunkMotifSite& b) {
    return site_before(search, a, b);
  };
  if (std::is_sorted(hits.begin(), hits.end(), before)) {
    sites.swap(hits);
    return;
  }
  if (!search.one_word) {
    std::sort(hits.begin(), hits.end(), before);
    sites.swap(hits);
    return;
  }
  // Every motif coded and at most 20 bases long (MotifSearch::one_word):
  // motif, v's code (40 bits) and strand make one word that orders as
  // site_before does, and the writing thread sorts these keys with the
  // offsets instead of the sites with their strings (a long record's sites
  // on the genome at budget 2: some 100,000).
  struct Key {
    std::uint64_t entry;
    std::int64_t offset;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const SearchPattern& p = search.patterns[hits[i].site.pattern];
    keys.push_back({(hits[i].site.code | std::uint64_t{p.motif} << 40) << 1 | (p.rc ? 1u : 0u),
                    hits[i].site.offset, i});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.entry != b.entry ? a.entry < b.entry : a.offset < b.offset;
  });
  sites.clear();
  sites.reserve(hits.size());
  for (const Key& key : keys) sites.push_back(std::move(hits[key.index]));
  hits.clear();
}

SiteSearch build_site_search(const MotifTable& motifs, const SearchSettings& settings) {
  SiteSearch search;
  search.settings = settings;
  const int budget = settings.budget;
  const bool rc = settings.rc;
  // Without a comma in a name or sequence no two ids coincide, and the sites
  // are found from the motifs; otherwise the variant table is built.
  if (table_free(motifs) && settings.alphabet == Alphabet{'A', 'C', 'G', 'T'}) {
    search.entries = table_size(motifs, budget, rc, kMaxTableSize + 1);
    if (search.entries > kMaxTableSize)
      throw std::runtime_error(
          "cannot search motifs with mismatch budget " + std::to_string(budget) +
          ": the variant table would hold more than " + std::to_string(kMaxTableSize) + " entries");
    search.route = make_motif_route(build_motif_search(motifs, budget, rc));
  } else {
    if (table_size(motifs, budget, rc, kMaxVariants + 1) > kMaxVariants)
      throw std::runtime_error(
          "cannot expand motifs with mismatch budget " + std::to_string(budget) +
          ": the variant table would hold more than " + std::to_string(kMaxVariants) + " entries");
    const VariantTable variants = ExpandMotifs(motifs, budget, rc, settings.alphabet);
    search.entries = variants.size();
    search.route = make_table_route(variants);
  }
  return search;
}

bool drive(const SiteSearch& search, InputStream& in, DrivePlan plan, const DriveHooks& hooks,
           DriveCount& count) {
  plan.fold_case = search.settings.ignore_case;
  return std::visit([&](const auto& route) { return drive_records(route, in, plan, hooks, count); },
                    search.route);
}

const char* apply_kernel_switch(const char* value) {
  const bool portable = value != nullptr && std::strcmp(value, "portable") == 0;
  set_pack_kernel(portable ? PackKernel::portable : PackKernel::automatic);
  return pack_kernel_name();
}
