#include "app/regions.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <stdexcept>

namespace {

// A whole decimal number from 0 up.
bool read_position(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

RegionMap read_regions(std::istream& in) {
  RegionMap regions;
  std::string line;
  for (std::int64_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view text = line;
    if (text.empty() || text[0] == '#' || starts_with(text, "track") ||
        starts_with(text, "browser"))
      continue;
    const std::size_t t1 = text.find('\t');
    const std::size_t t2 = t1 == std::string_view::npos ? t1 : text.find('\t', t1 + 1);
    const std::string where = "line " + std::to_string(number) + ": ";
    if (t2 == std::string_view::npos)
      throw std::runtime_error(where + "expected chromosome, start and end, tab-separated");
    const std::size_t t3 = text.find('\t', t2 + 1);
    Interval interval;
    if (!read_position(text.substr(t1 + 1, t2 - t1 - 1), interval.start) ||
        !read_position(text.substr(t2 + 1, t3 == std::string_view::npos ? t3 : t3 - t2 - 1),
                       interval.end))
      throw std::runtime_error(where + "start and end must be whole numbers");
    if (interval.end < interval.start)
      throw std::runtime_error(where + "the end lies before the start");
    regions[std::string(text.substr(0, t1))].push_back(interval);
  }
  for (auto& entry : regions) merge_intervals(entry.second);
  return regions;
}

void merge_intervals(std::vector<Interval>& intervals) {
  std::sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  std::size_t kept = 0;
  for (const Interval& interval : intervals) {
    if (interval.end == interval.start) continue;  // holds no base, no site
    if (kept > 0 && interval.start < intervals[kept - 1].end)
      intervals[kept - 1].end = std::max(intervals[kept - 1].end, interval.end);
    else
      intervals[kept++] = interval;
  }
  intervals.resize(kept);
}

bool inside_one(const std::vector<Interval>& intervals, std::int64_t start, std::int64_t end) {
  // The last interval that starts at or before `start`.
  const auto after = std::upper_bound(intervals.begin(), intervals.end(), start,
                                      [](std::int64_t at, const Interval& i) { return at < i.start; });
  return after != intervals.begin() && end <= std::prev(after)->end;
}

