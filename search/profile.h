// search/profile.h - the sites of a run counted by motif, strand and edit
// count: the table behind --summary.
//
// Every route says of each of its sites which motif it belongs to (its place
// in the motif table's order), whether it lies on the reverse strand and how
// many edits it carries: for the built table the substitution groups of its
// label, for the table-free search the positions where the site differs from
// its motif. The driver adds each site written to the profile.
#ifndef ORTANIK_SEARCH_PROFILE_H
#define ORTANIK_SEARCH_PROFILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct SiteFacts {
  std::uint32_t motif = 0;  // place in the motif table's order
  bool rc = false;          // found on the reverse strand
  std::uint32_t edits = 0;  // mismatches (and, where routes allow them, gaps)
};

// counts[(strands * motif + strand) * (most + 1) + edits], strand 0 forward.
struct SiteProfile {
  std::size_t motifs = 0;
  std::size_t strands = 1;  // 2 when the reverse strand is searched
  std::uint32_t most = 0;   // the most edits a site can carry
  std::vector<std::int64_t> counts;
};

inline SiteProfile make_profile(std::size_t motifs, bool rc, std::uint32_t most) {
  SiteProfile profile;
  profile.motifs = motifs;
  profile.strands = rc ? 2 : 1;
  profile.most = most;
  profile.counts.assign(motifs * profile.strands * (std::size_t{most} + 1), 0);
  return profile;
}

// The count of one motif, strand and edit count.
inline std::int64_t& profile_cell(SiteProfile& profile, std::size_t motif, bool rc,
                                  std::uint32_t edits) {
  const std::size_t row = profile.strands * motif + (rc ? 1 : 0);
  return profile.counts[row * (std::size_t{profile.most} + 1) + edits];
}

inline void count_site(SiteProfile& profile, const SiteFacts& facts) {
  ++profile_cell(profile, facts.motif, facts.rc, facts.edits);
}

#endif
