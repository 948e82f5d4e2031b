// scan/gapped/anchored.cpp - the finding strategy anchored on the PAM: at
// each place of the PAM, the sets' keys looked up, the members' gates (the
// bound at the PAM's exact place), then the banded bounds and alignments.
#include <algorithm>
#include <utility>

#include "scan/gapped/gapped_parts.h"

namespace gapped_parts {

namespace {

// The bound at the PAM's exact place, for a bounded ref whose PAM lies at
// one of `places` (bit w + d: d bases from its place); `shifted[s + G]` is
// the text's codes from P's start plus s (see codes_at). Take the piece at
// its place, exact, and the PAM d bases off its own: walking from the
// piece, each gap moves the text by one base, so a position between the
// piece and the PAM lies s bases off its place only with |s| + |d - s| <= G'
// gaps, one beyond the piece with |d| + |s| <= G'. A counted position whose
// base is at none of the shifts it may take holds a mismatch or is left
// out, and with d towards insertions (the PAM pushed away from the piece)
// at least |d| bases were inserted. With one gap left beyond the piece, the
// shift there changes once at most, from 0 to -1 or +1: the positions
// beyond take shift 0 or that one, and an insertion costs one more. No site
// when the count comes to more than e. True when some place is left.
template <bool Hw, int G, int D, typename Gate>
[[gnu::always_inline]] inline bool fits_at(const Gate& ref, const std::uint64_t* mismatch) {
  constexpr int ad = D < 0 ? -D : D;
  // The shifts a position may take are a range: between the piece and the
  // PAM those from 0 to d and (G - |d|) / 2 past them, beyond the piece
  // those within G - |d| of 0.
  constexpr int spare = (G - ad) / 2;
  std::uint64_t in = ~std::uint64_t{0};
  for (int sh = std::min(0, D) - spare; sh <= std::max(0, D) + spare; ++sh) in &= mismatch[sh + G];
  const int limit = ref.edits - ((D > 0) == ref.pam_after ? ad : 0);
  const std::uint64_t inside = ref.inner & in;
  if constexpr (G - ad == 1) {
    // Beyond the piece the walk goes away from the PAM, so an insertion
    // moves the shift the other way than between the piece and the PAM.
    const std::uint64_t plain = mismatch[G], up = mismatch[G + 1], down = mismatch[G - 1];
    const std::uint64_t inserted = ref.pam_after ? down : up;
    const std::uint64_t deleted = ref.pam_after ? up : down;
    // The bound of any shift first: most go no further.
    if (lanes_set<Hw>(inside | (ref.outer & plain & up & down)) > limit) return false;
    return lanes_set<Hw>(inside | (ref.outer & plain)) <= limit ||
           lanes_set<Hw>(inside | (ref.outer & plain & inserted)) + 1 <= limit ||
           lanes_set<Hw>(inside | (ref.outer & plain & deleted)) <= limit;
  } else {
    std::uint64_t out = ~std::uint64_t{0};
    for (int sh = ad - G; sh <= G - ad; ++sh) out &= mismatch[sh + G];
    return lanes_set<Hw>(inside | (ref.outer & out)) <= limit;
  }
}

// The gates of a run of members of one set (see anchor_block): the piece,
// its shape and the PAM's place are the set's.
struct GateRun {
  const GappedGate& shape;
  const GappedAnchors& group;
  const std::int64_t* anchors;
  std::int64_t offset;  // P's start from the anchor
  const std::uint64_t* packed;
  std::int64_t size, w;
  std::uint32_t set;
};

template <bool Hw, int G, int D>
[[gnu::always_inline]] inline void gate_loop(const GateRun& run, const Listed* items, std::size_t n,
                                             std::vector<Kept>& kept) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t from = run.anchors[items[i].anchor] + run.offset;
    if (from - run.w >= 0 && from - run.w <= run.size) {
      GappedGate gate = run.shape;
      gate.bases = run.group.bases[items[i].member];
      gate.inner &= run.group.plain[items[i].member];
      gate.outer &= run.group.plain[items[i].member];
      // mismatch[sh + G]: the positions whose base is not the text's at
      // their place plus sh.
      const std::uint64_t codes = codes_at(run.packed, static_cast<std::size_t>(from - G));
      std::uint64_t mismatch[2 * G + 1];
      for (int sh = 0; sh <= 2 * G; ++sh) {
        const std::uint64_t differs = (codes << (2 * sh)) ^ gate.bases;
        mismatch[sh] = (differs | (differs >> 1)) & kLowBits;
      }
      if (!fits_at<Hw, G, D>(gate, mismatch)) continue;
    }
    kept.push_back({items[i].anchor, items[i].member, run.set});
  }
}

template <bool Hw, int G, int D = -G>
[[gnu::always_inline]] inline void gate_at(const GateRun& run, int d, const Listed* items,
                                           std::size_t n, std::vector<Kept>& kept) {
  if (d == D) return gate_loop<Hw, G, D>(run, items, n, kept);
  if constexpr (D < G) gate_at<Hw, G, D + 1>(run, d, items, n, kept);
}

// `d`: the PAM's place from the piece's, within the set's G'.
template <bool Hw>
[[gnu::always_inline]] inline void gate_run(const GateRun& run, int d, const Listed* items,
                                            std::size_t n, std::vector<Kept>& kept) {
  switch (run.shape.gaps) {
    case 0:
      return gate_at<Hw, 0>(run, d, items, n, kept);
    case 1:
      return gate_at<Hw, 1>(run, d, items, n, kept);
    case 2:
      return gate_at<Hw, 2>(run, d, items, n, kept);
    default:
      return gate_at<Hw, 3>(run, d, items, n, kept);
  }
}

// The slots' keys of every anchor of s.block: rows[x * kAnchorBlock + a]
// for slot x at anchor a.
[[gnu::always_inline]] inline void slot_keys(const GappedAnchors& group, std::int64_t size,
                      const std::uint64_t* packed, Scratch& s) {
  const std::size_t count = s.block.size();
  const std::size_t slots = group.slot_at.size();
  s.slot_rows.resize(slots * kAnchorBlock);
  std::uint32_t* rows = s.slot_rows.data();
  for (std::size_t a = 0; a < count; ++a) {
    const std::int64_t at = s.block[a] - group.pam;  // P's start in text order
    if (at + group.reach_lo >= 0 && at + group.reach_hi <= size) {
      for (std::size_t x = 0; x < slots; ++x)
        rows[x * kAnchorBlock + a] = static_cast<std::uint32_t>(
            codes_at(packed, static_cast<std::size_t>(at + group.slot_at[x])) >> 1 >>
            group.slot_shift[x]);
    } else {
      // Near an end: a slot outside the text holds no piece of a site.
      for (std::size_t x = 0; x < slots; ++x) {
        const std::int64_t from = at + group.slot_at[x];
        rows[x * kAnchorBlock + a] =
            from >= 0 && from <= size
                ? static_cast<std::uint32_t>(
                      codes_at(packed, static_cast<std::size_t>(from)) >> 1 >> group.slot_shift[x])
                : 0;
      }
    }
  }
}

// For each set, the anchors whose key it holds (found without a branch) and
// their members, into s.listed, with s.runs marking each set's end there.
template <bool Hw>
[[gnu::always_inline]] inline void list_members(const GappedAnchors& group, Scratch& s) {
  const std::size_t count = s.block.size();
  s.keys.resize(kAnchorBlock);
  s.hit_anchor.resize(kAnchorBlock);
  const std::uint32_t* rows = s.slot_rows.data();
  std::vector<Listed>& listed = s.listed;
  listed.clear();
  s.runs.clear();
  std::uint32_t* hit_anchor = s.hit_anchor.data();
  for (std::size_t set_index = 0; set_index < group.sets.size(); ++set_index) {
    const GappedSet& set = group.sets[set_index];
    const std::uint32_t* first = rows + set.first * kAnchorBlock;
    const std::uint32_t* second = rows + set.second * kAnchorBlock;
    const std::uint64_t* bits = group.bits.data() + set.bits;
    const std::uint32_t* rank = group.rank.data() + set.bits;
    std::uint32_t* key = s.keys.data();
    for (std::size_t a = 0; a < count; ++a)
      key[a] = (first[a] << set.join) | ((second[a] >> set.second_shift) & set.second_mask);
    std::size_t passed = 0;
    for (std::size_t a = 0; a < count; ++a) {
      hit_anchor[passed] = static_cast<std::uint32_t>(a);
      passed += (bits[key[a] >> 6] >> (key[a] & 63)) & 1;
    }
    for (std::size_t h = 0; h < passed; ++h) {
      const std::uint32_t k = key[hit_anchor[h]];
      const std::uint32_t r =
          rank[k >> 6] + ones<Hw>(bits[k >> 6] & ((std::uint64_t{1} << (k & 63)) - 1));
      const std::uint32_t member = group.members[r];
      if ((member & kSeveral) == 0) {
        listed.push_back({hit_anchor[h], member});
        continue;
      }
      const std::uint32_t* several = group.several.data() + (member & ~kSeveral);
      for (std::uint32_t i = 1; i <= several[0]; ++i) listed.push_back({hit_anchor[h], several[i]});
    }
    if (passed > 0)
      s.runs.emplace_back(static_cast<std::uint32_t>(set_index),
                          static_cast<std::uint32_t>(listed.size()));
  }
}

// The gates, a set's members at a time, with the set's piece and the PAM's
// place fixed: those they let through into s.kept.
template <bool Hw>
[[gnu::always_inline]] inline void keep_members(const GappedAnchors& group, std::int64_t size,
                                                std::int64_t w, const std::uint64_t* packed,
                                                Scratch& s) {
  std::vector<Kept>& kept = s.kept;
  kept.clear();
  std::uint32_t run_begin = 0;
  for (const auto& [set_index, run_end] : s.runs) {
    const GappedSet& set = group.sets[set_index];
    const GappedGate& shape = group.shapes[set.piece];
    const Listed* items = s.listed.data() + run_begin;
    const std::size_t n = run_end - run_begin;
    run_begin = run_end;
    if (!shape.bounded) {
      for (std::size_t i = 0; i < n; ++i)
        kept.push_back({items[i].anchor, items[i].member, set_index});
      continue;
    }
    // The PAM lies -shift bases off its place from the piece's.
    if (((1u << (w - set.shift)) & shape.pam_places) == 0) continue;
    GateRun run{shape, group, s.block.data(), set.shift - group.pam, packed, size, w, set_index};
    gate_run<Hw>(run, -set.shift, items, n, kept);
  }
}

// The anchors of s.block (where the PAM starts on the group's strand, up to
// kAnchorBlock of them), set by set so that each set's bits and members are
// read together: the slots' keys of every anchor first, then for each set
// the anchors whose key it holds and their members, then the members' gates
// a set at a time, then the banded bounds. A member that passes gives the
// windows to align, each (motif, window) once for the block.
template <bool Hw>
[[gnu::always_inline]] inline void anchor_block(const GappedPlan& search,
                                                const GappedAnchors& group, std::string_view text,
                                                std::int64_t base, const std::uint64_t* packed,
                                                Scratch& s, std::vector<LabelledHit>& hits) {
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  slot_keys(group, size, packed, s);
  list_members<Hw>(group, s);
  keep_members<Hw>(group, size, search.pam_gaps, packed, s);
  std::vector<std::pair<std::uint32_t, std::int64_t>>& found = s.found;  // motif, window
  found.clear();
  for (const Kept& item : s.kept) {
    const GappedSet& set = group.sets[item.set];
    const std::int64_t from = s.block[item.anchor] - group.pam + set.shift;
    const GappedRef& ref = group.refs[item.member * group.pieces + set.piece];
    const std::int64_t q = from + ref.seed;
    if (!passes(search, ref, text, q, 0, s)) continue;
    const auto [lowest, windows] = windows_of(search, ref, q);
    for (int d = 0; d < windows; ++d) found.emplace_back(ref.motif, lowest + d);
  }
  if (found.empty()) return;
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (const auto& [motif, o] : found) align_at(search, motif, group.rc, text, base, o, s, hits);
}

// The sites of the anchored groups: the text's bit planes (plane b, 2-bit
// code b, has bit p set where text[p] is that base) and 2-bit codes, 32 to
// a word (another byte as some base), with words to spare past the end;
// then each group's anchors, a block at a time.
template <bool Hw>
[[gnu::always_inline]] inline void find_anchored(const GappedPlan& search, std::string_view text,
                                                 std::int64_t base, Scratch& s,
                                                 std::vector<LabelledHit>& hits) {
  const std::size_t words = (text.size() + search.pam.size()) / 64 + 3;
  std::vector<std::uint64_t>& planes = s.bits;
  planes.assign(6 * words, 0);
  std::vector<std::uint64_t>& packed = s.packed;
  packed.assign(text.size() / 32 + 2, 0);
  text_planes(text, planes.data(), words);
  pack_text(text, packed.data());
  pam_planes(search, planes.data(), words);
  for (const GappedAnchors& group : search.anchors) {
    const std::uint64_t* pam_at = planes.data() + (group.rc ? 5 : 4) * words;
    std::vector<std::int64_t>& block = s.block;
    block.clear();
    for (std::size_t t = 0; 64 * t < text.size(); ++t)
      for (std::uint64_t word = pam_at[t + 1]; word != 0; word &= word - 1) {
        block.push_back(static_cast<std::int64_t>(64 * t) + __builtin_ctzll(word));
        if (block.size() == kAnchorBlock) {
          anchor_block<Hw>(search, group, text, base, packed.data(), s, hits);
          block.clear();
        }
      }
    if (!block.empty()) anchor_block<Hw>(search, group, text, base, packed.data(), s, hits);
  }
}

}  // namespace

void find_anchored_portable(const GappedPlan& search, std::string_view text, std::int64_t base,
                            Scratch& s, std::vector<LabelledHit>& hits) {
  find_anchored<false>(search, text, base, s, hits);
}

#ifdef ORTANIK_GAPPED_POPCNT
ORTANIK_TARGET_POPCNT void find_anchored_popcnt(const GappedPlan& search, std::string_view text,
                                                std::int64_t base, Scratch& s,
                                                std::vector<LabelledHit>& hits) {
  find_anchored<true>(search, text, base, s, hits);
}
#endif

}  // namespace gapped_parts
