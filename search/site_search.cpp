#include "search/site_search.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "scan/pack_kernel.h"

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
  if (!std::is_sorted(hits.begin(), hits.end(), before))
    std::sort(hits.begin(), hits.end(), before);
  sites.swap(hits);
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
    search.route = MotifRoute{build_motif_search(motifs, budget, rc)};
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
