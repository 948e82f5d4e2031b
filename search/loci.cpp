#include "search/loci.h"

#include <utility>

#include "search/offtarget.h"

void LocusFilter::add(const std::string& line) {
  const std::size_t index = lines_.size();
  lines_.push_back(line);
  keep_.push_back(true);
  SiteLine site;
  if (!read_site_line(lines_.back(), site)) return;
  const std::int64_t start = site.offset;
  const std::int64_t end = start + static_cast<std::int64_t>(site.window.size());
  const bool at_end = site.rc == pam5_;
  Key key(std::string(site.motif), site.rc, at_end ? end : start);
  Rank rank;
  const EditCounts counts = count_edits(site.edits);
  rank.edits = counts.total();
  rank.gaps = counts.dna_bulges + counts.rna_bulges;
  // The groups: the id after "<motif>,<variant>", without ",rc".
  const std::size_t groups = site.motif.size() + 1 + site.variant.size();
  rank.label = std::string(site.id.substr(groups, site.id.size() - groups - (site.rc ? 3 : 0)));
  const auto found = best_.find(key);
  if (found == best_.end()) {
    best_.emplace(std::move(key), std::make_pair(std::move(rank), index));
  } else if (rank < found->second.first) {
    keep_[found->second.second] = false;
    found->second = std::make_pair(std::move(rank), index);
  } else {
    keep_[index] = false;
  }
}

void LocusFilter::take(std::vector<std::string>& lines) {
  lines.clear();
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (keep_[i]) lines.push_back(std::move(lines_[i]));
  lines_.clear();
  keep_.clear();
  best_.clear();
}
