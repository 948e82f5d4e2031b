// scan/gapped/find.cpp - find_gapped: the finding strategies in turn (see
// gapped_parts.h), then the sites in order, each once; and which count of
// the bounds runs (the popcount switch).
#include <algorithm>
#include <tuple>

#include "scan/gapped/gapped_parts.h"

namespace {

using namespace gapped_parts;

GappedKernel g_kernel = GappedKernel::automatic;

#ifdef ORTANIK_GAPPED_POPCNT
bool cpu_has_popcnt() {
  static const bool has = __builtin_cpu_supports("popcnt");
  return has;
}
#endif

bool use_popcnt() {
#ifdef ORTANIK_GAPPED_POPCNT
  return g_kernel == GappedKernel::automatic && cpu_has_popcnt();
#else
  return false;
#endif
}

}  // namespace

void set_gapped_kernel(GappedKernel kernel) { g_kernel = kernel; }

const char* gapped_kernel_name() { return use_popcnt() ? "popcnt" : "portable"; }

void find_gapped(const GappedSearch& gapped, std::string_view text, std::int64_t base,
                 std::vector<LabelledHit>& hits) {
  const GappedPlan& search = *gapped.plan;
  const std::size_t first = hits.size();
  Scratch s;
  int widest = 0;
  for (const GappedMotif& motif : search.motifs) widest = std::max(widest, motif.gaps);
  s.prev.assign(static_cast<std::size_t>(2 * widest + 1), 0);
  s.cur.assign(s.prev.size(), 0);
  // Only the bounds count: a search without them takes the plain code.
  const bool popcnt = (!search.anchors.empty() || search.free_bound) && use_popcnt();
#ifdef ORTANIK_GAPPED_POPCNT
  if (popcnt) {
    if (!search.anchors.empty()) find_anchored_popcnt(search, text, base, s, hits);
    find_keyed_popcnt(search, text, base, s, hits);
  }
#endif
  if (!popcnt) {
    if (!search.anchors.empty()) find_anchored_portable(search, text, base, s, hits);
    find_keyed_portable(search, text, base, s, hits);
  }
  find_every(search, text, base, s, hits);
  auto key = [](const LabelledHit& h) {
    return std::make_tuple(h.offset, h.length, h.motif, h.rc);
  };
  std::sort(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(),
            [&](const LabelledHit& a, const LabelledHit& b) { return key(a) < key(b); });
  hits.erase(
      std::unique(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(),
                  [&](const LabelledHit& a, const LabelledHit& b) { return key(a) == key(b); }),
      hits.end());
}
