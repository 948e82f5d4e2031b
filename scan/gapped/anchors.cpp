// scan/gapped/anchors.cpp - the groups anchored on the PAM (see
// GappedAnchors): how a group's motifs are cut, its sets of pieces at their
// shifts, and the sets' bits, ranks and members.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>
#include <utility>

#include "scan/gapped/gapped_parts.h"

namespace gapped_parts {

namespace {

// The shape of an anchored group (see GappedAnchors) for motifs of P's
// length m, motif length `guide` and G' `g`, cut into `count` pieces of the
// motif (0: the PAM alone); with each set's key positions (text order in P,
// no shift).
struct AnchorShape {
  GappedAnchors group;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> piece;  // P's [start, start + length)
  std::vector<std::vector<std::uint32_t>> key_at;              // per set
};

constexpr std::uint32_t kMaxAnchorKey = 8;  // bases of a set's key: 8 KiB of bits

AnchorShape anchor_shape(const GappedMotif& motif, bool rc, std::uint32_t count,
                         const GappedSettings& settings) {
  AnchorShape shape;
  GappedAnchors& group = shape.group;
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  const std::uint32_t pam_size = static_cast<std::uint32_t>(settings.pam.size());
  const int g = motif.gaps;
  const int e = motif.edits;
  group.rc = rc;
  group.length = m;
  group.gaps = g;
  group.pam = static_cast<std::int32_t>(rc == settings.pam5 ? m - pam_size : 0);
  if (count == 0) {
    shape.piece.emplace_back(settings.pam5 ? 0 : motif.guide_end, pam_size);
  } else {
    for (std::uint32_t k = 0; k < count; ++k)
      shape.piece.push_back(cut_piece(motif, count, k, true, settings.pam5));
  }
  group.pieces = static_cast<std::uint32_t>(shape.piece.size());
  const std::uint32_t n = group.pieces;
  const int width = 2 * g + 1;
  // Per piece its key positions (the motif's bases in it, text order), how
  // far it lies from the PAM in pieces (0 beside it).
  std::vector<std::vector<std::uint32_t>> keys(n);
  std::vector<std::uint32_t> from_pam(n);
  group.reach_lo = 0;
  group.reach_hi = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto [start, length] = shape.piece[k];
    const std::uint32_t lo = std::max(start, motif.guide_begin);
    const std::uint32_t hi = std::min(start + length, motif.guide_end);
    for (std::uint32_t p = lo; p < hi && keys[k].size() < kMaxAnchorKey; ++p) keys[k].push_back(0);
    for (std::uint32_t x = 0; x < keys[k].size(); ++x) keys[k][x] = rc ? m - hi + x : lo + x;
    from_pam[k] = settings.pam5 ? k : n - 1 - k;
    for (int d = -g; d <= g; ++d) {
      const std::int32_t at = static_cast<std::int32_t>(keys[k].empty() ? 0 : keys[k][0]) + d;
      group.slot_at.push_back(at);
      group.slot_shift.push_back(static_cast<std::uint32_t>(63 - 2 * keys[k].size()));
      group.reach_lo = std::min(group.reach_lo, at);
      group.reach_hi = std::max(group.reach_hi, at + static_cast<std::int32_t>(keys[k].size()));
    }
  }
  // The shifts a piece may take alone: none beside the PAM.
  auto shifts = [&](std::uint32_t k) { return from_pam[k] == 0 ? 0 : g; };
  auto add = [&](std::uint32_t a, int da, std::uint32_t b, int db, bool pair) {
    GappedSet set;
    set.piece = a;
    set.first = static_cast<std::uint16_t>(a * width + g + da);
    set.shift = static_cast<std::int8_t>(da);
    std::vector<std::uint32_t> at = keys[a];  // the motif's positions: no shift
    if (pair) {
      const std::size_t more = std::min<std::size_t>(keys[b].size(), kMaxAnchorKey - at.size());
      set.second = static_cast<std::uint16_t>(b * width + g + db);
      set.join = static_cast<std::uint8_t>(2 * more);
      set.second_shift = static_cast<std::uint8_t>(2 * (keys[b].size() - more));
      set.second_mask = static_cast<std::uint32_t>((std::uint64_t{1} << (2 * more)) - 1);
      at.insert(at.end(), keys[b].begin(), keys[b].begin() + static_cast<std::ptrdiff_t>(more));
    }
    group.sets.push_back(set);
    shape.key_at.push_back(std::move(at));
  };
  if (count == 0 || n == static_cast<std::uint32_t>(e) + 1) {
    for (std::uint32_t a = 0; a < n; ++a)
      for (int d = -shifts(a); d <= shifts(a); ++d) add(a, d, 0, 0, false);
  } else {
    // Two pieces: u the nearer the PAM, v the other; the gaps between u and
    // the PAM shift u, those between them shift v from u.
    for (std::uint32_t a = 0; a < n; ++a)
      for (std::uint32_t b = a + 1; b < n; ++b) {
        const std::uint32_t u = from_pam[a] < from_pam[b] ? a : b;
        for (int du = -shifts(u); du <= shifts(u); ++du)
          for (int dv = du - (g - std::abs(du)); dv <= du + (g - std::abs(du)); ++dv)
            u == a ? add(a, du, b, dv, true) : add(a, dv, b, du, true);
      }
  }
  return shape;
}

// A member expected at an anchor, counted in sets looked up: what picks
// the cut of an anchored group (see build_anchors). Measured with
// bench/gapped_bench on the 25 Mb genome, 20-base guides with NGG at budget
// 4 and one gap: one piece more than e and pairs cost the same near 100
// guides (0.265 and 0.287 s), and pairs win from there (200: 0.30 against
// 0.45 s; 400: 0.35 against 0.86 s; 1,000: 0.60 against 2.2 s).
constexpr double kAnchorMemberCost = 12;

// The cuts a group of motifs of one length may take, the best first (0:
// the PAM alone, which takes every motif), and which motif takes which: the
// first of them that can take its keys (not too many code sets).
std::map<std::uint32_t, std::vector<std::uint32_t>> anchor_cuts(
    const GappedPlan& search, const GappedSettings& settings, std::uint32_t guide,
    const std::vector<std::uint32_t>& ids) {
  std::vector<std::uint32_t> keys;
  // False when some set cannot take the motif's keys; else adds their count.
  auto count_keys = [&](const AnchorShape& shape, const GappedMotif& motif, double& sum) {
    for (const std::vector<std::uint32_t>& at : shape.key_at) {
      if (!position_keys(motif, false, at, keys)) return false;
      sum += static_cast<double>(keys.size()) /
             static_cast<double>(std::uint64_t{1} << (2 * at.size()));
    }
    return true;
  };
  const GappedMotif& first = search.motifs[ids.front()];
  const std::uint32_t e = static_cast<std::uint32_t>(first.edits);
  std::vector<std::uint32_t> cuts;
  double best = 0;
  for (std::uint32_t count = e + 1;
       count <= e + 2 && count <= guide && settings.cut == AnchorCut::automatic; ++count) {
    const AnchorShape shape = anchor_shape(first, false, count, settings);
    double members = 0;
    for (std::uint32_t id : ids) count_keys(shape, search.motifs[id], members);
    const double cost = static_cast<double>(shape.group.sets.size()) + kAnchorMemberCost * members;
    if (cuts.empty() || cost < best) {
      cuts.insert(cuts.begin(), count);
      best = cost;
    } else {
      cuts.push_back(count);
    }
  }
  if (settings.cut == AnchorCut::pairs && e + 2 <= guide) cuts.push_back(e + 2);
  if ((settings.cut == AnchorCut::pairs || settings.cut == AnchorCut::single) && e + 1 <= guide)
    cuts.push_back(e + 1);
  cuts.push_back(0);
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_cut;
  for (std::uint32_t id : ids)
    for (std::uint32_t count : cuts) {
      double unused = 0;
      if (count_keys(anchor_shape(search.motifs[id], false, count, settings), search.motifs[id],
                     unused)) {
        by_cut[count].push_back(id);
        break;
      }
    }
  return by_cut;
}

// The anchored group of `members` (motifs of one length) on a strand, cut
// into `count` pieces: their refs and gates, then the sets' bits, ranks and
// members.
GappedAnchors anchor_group(const GappedPlan& search, const GappedSettings& settings,
                           const std::vector<std::size_t>& lanes_of, bool rc, std::uint32_t count,
                           const std::vector<std::uint32_t>& members) {
  AnchorShape shape = anchor_shape(search.motifs[members.front()], rc, count, settings);
  GappedAnchors& group = shape.group;
  const std::uint32_t n = group.pieces;
  for (std::uint32_t id : members) {
    const GappedMotif& motif = search.motifs[id];
    for (std::uint32_t k = 0; k < n; ++k) {
      const GappedRef ref = make_ref(motif, id, shape.piece[k].first, shape.piece[k].second, rc,
                                     settings, lanes_of[id]);
      group.refs.push_back(ref);
      if (id == members.front())
        group.shapes.push_back(gate_shape(ref, group.length, search.pam.size(), search.pam_gaps));
    }
    const TextOrder p = text_order(motif, rc);
    group.bases.push_back(p.codes);
    group.plain.push_back(p.plain);
  }
  // (set, key, member), in the order of the bit sets, ranks and members.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> entries;
  std::vector<std::uint32_t> keys;
  for (std::uint32_t set = 0; set < group.sets.size(); ++set)
    for (std::uint32_t j = 0; j < members.size(); ++j) {
      position_keys(search.motifs[members[j]], rc, shape.key_at[set], keys);
      for (std::uint32_t key : keys) entries.emplace_back(set, key, j);
    }
  std::sort(entries.begin(), entries.end());
  std::uint32_t words = 0;
  for (std::uint32_t set = 0; set < group.sets.size(); ++set) {
    group.sets[set].bits = words;
    const std::size_t bases = shape.key_at[set].size();
    words += static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, (std::uint64_t{1} << (2 * bases)) / 64));
  }
  group.bits.assign(words, 0);
  for (std::size_t i = 0; i < entries.size();) {
    const auto [set, key, member] = entries[i];
    std::size_t j = i + 1;
    while (j < entries.size() && std::get<0>(entries[j]) == set && std::get<1>(entries[j]) == key)
      ++j;
    const std::uint32_t word = group.sets[set].bits + key / 64;
    group.bits[word] |= std::uint64_t{1} << (key % 64);
    if (j == i + 1) {
      group.members.push_back(member);
    } else {
      group.members.push_back(kSeveral | static_cast<std::uint32_t>(group.several.size()));
      group.several.push_back(static_cast<std::uint32_t>(j - i));
      for (std::size_t k = i; k < j; ++k) group.several.push_back(std::get<2>(entries[k]));
    }
    i = j;
  }
  group.rank.assign(words, 0);
  for (std::uint32_t word = 1; word < words; ++word)
    group.rank[word] = group.rank[word - 1] +
                       static_cast<std::uint32_t>(__builtin_popcountll(group.bits[word - 1]));
  return std::move(group);
}

}  // namespace

// The anchored groups of a search with a PAM and G' <= 3: the motifs of
// one length on each strand, cut as the cost estimate finds cheapest (one
// piece more than e + 1 pairs them; see GappedAnchors).
void build_anchors(GappedPlan& search, const GappedSettings& settings,
                   const std::vector<std::size_t>& lanes_of) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> by_length;
  for (std::uint32_t i = 0; i < search.motifs.size(); ++i)
    if (!search.motifs[i].pattern.empty())
      by_length[search.motifs[i].guide_end - search.motifs[i].guide_begin].push_back(i);
  for (const auto& [guide, ids] : by_length) {
    const auto by_cut = anchor_cuts(search, settings, guide, ids);
    for (int strand = 0; strand < (settings.rc ? 2 : 1); ++strand)
      for (const auto& [count, members] : by_cut)
        search.anchors.push_back(
            anchor_group(search, settings, lanes_of, strand == 1, count, members));
  }
}

}  // namespace gapped_parts
