// app/regions.h - --regions FILE.bed: the intervals of the records that a
// search keeps sites in. A record takes the intervals of the BED lines whose
// chromosome is its id's first word (up to a space or tab); overlapping
// intervals are merged, and a site is kept when it lies wholly inside one of
// them. Offsets stay the record's.
#ifndef ORTANIK_APP_REGIONS_H
#define ORTANIK_APP_REGIONS_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bed/bed.h"  // first_word

struct Interval {
  std::int64_t start = 0;  // 0-based, half-open
  std::int64_t end = 0;
};

// Chromosome name -> its intervals, sorted by start, none overlapping.
using RegionMap = std::unordered_map<std::string, std::vector<Interval>>;

// The BED lines of `in`: chromosome, start and end, tab-separated, further
// fields ignored; empty lines, '#' comments and "track" or "browser" lines
// skipped; in any order. Throws std::runtime_error "line <n>: <why>" for a
// line without two whole numbers start <= end.
RegionMap read_regions(std::istream& in);

// Sorts `intervals` and merges those that overlap (share a base); intervals
// that only touch stay apart, as a site across both lies in neither.
void merge_intervals(std::vector<Interval>& intervals);

// Whether [start, end) lies wholly inside one of `intervals` (merged).
bool inside_one(const std::vector<Interval>& intervals, std::int64_t start, std::int64_t end);

#endif
