#include "search/loci.h"

#include <utility>

#include "search/offtarget.h"

namespace {

// Bytes a held line takes besides its text, and a locus in the map.
constexpr std::size_t kLineBytes = sizeof(std::string) + 24;
constexpr std::size_t kLocusBytes = 160;

}  // namespace

bool LocusFilter::locus_of(const std::string& line, Key& key, Rank& rank) const {
  SiteLine site;
  if (!read_site_line(line, site)) return false;
  const std::int64_t start = site.offset;
  const std::int64_t end = start + static_cast<std::int64_t>(site.window.size());
  const bool at_end = site.rc == pam5_;
  key = Key(std::string(site.motif), site.rc, at_end ? end : start);
  const EditCounts counts = count_edits(site.edits);
  rank.edits = counts.total();
  rank.gaps = counts.dna_bulges + counts.rna_bulges;
  // The groups: the id after "<motif>,<variant>", without ",rc".
  const std::size_t groups = site.motif.size() + 1 + site.variant.size();
  rank.label = std::string(site.id.substr(groups, site.id.size() - groups - (site.rc ? 3 : 0)));
  return true;
}

void LocusFilter::add(const std::string& line) {
  if (spilled_) {
    spill_line(line);
    return;
  }
  const std::size_t index = lines_.size();
  lines_.push_back(line);
  keep_.push_back(true);
  held_ += kLineBytes + line.size();
  Key key;
  Rank rank;
  if (locus_of(lines_.back(), key, rank)) {
    const auto found = best_.find(key);
    if (found == best_.end()) {
      held_ += kLocusBytes + std::get<0>(key).size() + rank.label.size();
      best_.emplace(std::move(key), std::make_pair(std::move(rank), index));
    } else if (rank < found->second.first) {
      keep_[found->second.second] = false;
      found->second = std::make_pair(std::move(rank), index);
    } else {
      keep_[index] = false;
    }
  }
  if (held_ > bound_) spill();
}

// The lines held go to the spill file; a line already beaten in its locus
// stays out, as the line that beat it (or its own better) goes.
void LocusFilter::spill() {
  spilled_ = true;
  best_.clear();
  std::vector<std::string> lines;
  lines.swap(lines_);
  std::vector<bool> keep;
  keep.swap(keep_);
  held_ = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (keep[i]) spill_line(std::move(lines[i]));
    else ++seq_;
    std::string().swap(lines[i]);
  }
}

void LocusFilter::spill_line(std::string line) {
  SpilledLine spilled;
  spilled.seq = seq_++;
  Key key;
  Rank rank;
  if (!locus_of(line, key, rank)) {
    spilled.text = std::move(line);
    by_seq_.add(seq_lines_, std::make_move_iterator(&spilled), std::make_move_iterator(&spilled + 1));
    return;
  }
  key_string(std::get<0>(key), spilled.key);
  key_unsigned(std::get<1>(key) ? 1 : 0, spilled.key);
  key_int(std::get<2>(key), spilled.key);
  spilled.group = static_cast<std::uint32_t>(spilled.key.size());
  key_unsigned(rank.edits, spilled.key);
  key_unsigned(rank.gaps, spilled.key);
  key_string(rank.label, spilled.key);
  spilled.text = std::move(line);
  by_locus_.add(locus_lines_, std::make_move_iterator(&spilled),
                std::make_move_iterator(&spilled + 1));
}

void LocusFilter::take(const std::function<void(std::string&)>& each) {
  if (!spilled_) {
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (keep_[i]) each(lines_[i]);
    lines_.clear();
    keep_.clear();
    best_.clear();
    held_ = 0;
    return;
  }
  // The first line of each locus is its best; it joins the other lines,
  // keyed by sequence number alone.
  by_locus_.order(locus_lines_);
  std::string group;
  bool any = false;
  by_locus_.drain(locus_lines_.data(), locus_lines_.data() + locus_lines_.size(),
                  [&](const SpilledLine& line) {
                    const std::string_view locus(line.key.data(), line.group);
                    if (any && locus == group) return true;
                    group.assign(locus);
                    any = true;
                    SpilledLine chosen;
                    chosen.seq = line.seq;
                    chosen.text = line.text;
                    by_seq_.add(seq_lines_, std::make_move_iterator(&chosen),
                                std::make_move_iterator(&chosen + 1));
                    return true;
                  });
  std::vector<SpilledLine>().swap(locus_lines_);
  by_seq_.order(seq_lines_);
  std::string text;
  by_seq_.drain(seq_lines_.data(), seq_lines_.data() + seq_lines_.size(),
                [&](const SpilledLine& line) {
                  text = line.text;
                  each(text);
                  return true;
                });
  std::vector<SpilledLine>().swap(seq_lines_);
  spilled_ = false;
  seq_ = 0;
}

void LocusFilter::take(std::vector<std::string>& lines) {
  lines.clear();
  take([&lines](std::string& line) { lines.push_back(std::move(line)); });
}
