// search/loci.h - one site per locus: of the sites of one record, the best
// of those that share a motif, a strand and the genome position of the
// window's anchored end.
//
// The anchored end holds the PAM, or without a PAM the motif's last base:
// the window's end on the forward strand and its start on the reverse
// strand; with a 5' PAM the other way round. The best site has the fewest
// edits, then the fewest gaps, then the edit groups (the id after the
// variant text) that sort first as bytes. Without gaps every locus holds one
// window.
#ifndef ORTANIK_SEARCH_LOCI_H
#define ORTANIK_SEARCH_LOCI_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class LocusFilter {
 public:
  explicit LocusFilter(bool pam5) : pam5_(pam5) {}
  // One record line (with its newline), kept until take().
  void add(const std::string& line);
  // The lines of the record that are the best of their locus, in the order
  // they were added (a line that does not read as a site is kept); the
  // filter is then empty.
  void take(std::vector<std::string>& lines);
  bool empty() const { return lines_.empty(); }

 private:
  using Key = std::tuple<std::string, bool, std::int64_t>;  // motif, rc, anchored end
  struct Rank {
    std::uint32_t edits = 0, gaps = 0;
    std::string label;
    bool operator<(const Rank& o) const {
      return std::tie(edits, gaps, label) < std::tie(o.edits, o.gaps, o.label);
    }
  };
  bool pam5_;
  std::vector<std::string> lines_;
  std::vector<bool> keep_;
  std::map<Key, std::pair<Rank, std::size_t>> best_;
};

#endif
