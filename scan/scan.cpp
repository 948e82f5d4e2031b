#include "scan/scan.h"

ScanIndex build_index(const VariantTable& variants) {
  ScanIndex index;
  for (const auto& [id, variant] : variants) {
    index.ids.push_back(id);
    index.variants.push_back(variant);
  }
  return index;
}

void scan_record(const ScanIndex& index, std::string_view seq, std::vector<Site>& sites) {
  sites.clear();
  for (std::uint32_t e = 0; e < index.variants.size(); ++e) {
    const std::string_view pattern = index.variants[e];
    for (std::size_t at = seq.find(pattern); at != std::string_view::npos;
         at = seq.find(pattern, at + 1))
      sites.push_back({e, static_cast<std::int64_t>(at)});
  }
}
