// search/loci.h - one site per locus: of the sites of one record, the best
// of those that share a motif, a strand and the genome position of the
// window's anchored end.
//
// The anchored end holds the PAM, or without a PAM the motif's last base:
// the window's end on the forward strand and its start on the reverse
// strand; with a 5' PAM the other way round. The best site has the fewest
// edits, then the fewest gaps, then the edit groups (the id after the
// variant text) that sort first as bytes; of equals, the first added.
// Without gaps every locus holds one window.
//
// A record's lines are held in memory up to a bound of bytes; past it they
// go to a SpillFile (search/spill_lines.h) in two passes: runs ordered by
// locus, rank and sequence number give each locus's best line, and those,
// ordered by sequence number, come out in the order they were added.
#ifndef ORTANIK_SEARCH_LOCI_H
#define ORTANIK_SEARCH_LOCI_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "search/spill.h"
#include "search/spill_lines.h"

class LocusFilter {
 public:
  explicit LocusFilter(bool pam5, std::size_t bound = kDefaultSiteBytes)
      : pam5_(pam5), bound_(bound), by_locus_(bound / 2), by_seq_(bound / 2) {}
  // One record line (with its newline), kept until take(). Throws
  // SpillError.
  void add(const std::string& line);
  // Calls `each` with the lines of the record that are the best of their
  // locus, in the order they were added (a line that does not read as a
  // site is kept); the filter is then empty. Throws SpillError.
  void take(const std::function<void(std::string&)>& each);
  // The same lines into `lines`.
  void take(std::vector<std::string>& lines);
  bool empty() const { return lines_.empty() && !spilled_; }
  // Whether the record now held has passed the bound.
  bool spilled() const { return spilled_; }

 private:
  using Key = std::tuple<std::string, bool, std::int64_t>;  // motif, rc, anchored end
  struct Rank {
    std::uint32_t edits = 0, gaps = 0;
    std::string label;
    bool operator<(const Rank& o) const {
      return std::tie(edits, gaps, label) < std::tie(o.edits, o.gaps, o.label);
    }
  };
  bool locus_of(const std::string& line, Key& key, Rank& rank) const;
  void spill();
  void spill_line(std::string line);

  bool pam5_;
  std::size_t bound_;
  std::size_t held_ = 0;  // bytes the lines and loci take, about
  std::vector<std::string> lines_;
  std::vector<bool> keep_;
  std::map<Key, std::pair<Rank, std::size_t>> best_;
  // Past the bound: the sites by locus, the other lines by sequence number.
  bool spilled_ = false;
  std::uint64_t seq_ = 0;
  SpillFile<SpilledLine> by_locus_, by_seq_;
  std::vector<SpilledLine> locus_lines_, seq_lines_;
};

#endif
