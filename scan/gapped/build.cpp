// scan/gapped/build.cpp - what is made from the motifs: per motif its
// costs and lanes, its pieces and their keys, the gates that bound a
// candidate; the keyed groups (the anchored ones: anchors.cpp).
#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include "motif/iupac.h"
#include "motif/motif.h"
#include "scan/estimate.h"
#include "scan/gapped/gapped_parts.h"

namespace gapped_parts {

// The set a motif byte stands for in a piece; 0 when it cannot be looked up
// by base codes (a literal byte other than A, C, G, T).
BaseSet piece_set(const GappedMotif& motif, char c) {
  if (motif.degenerate) return kIupacSet[static_cast<unsigned char>(c)];
  return kSequenceBase[static_cast<unsigned char>(c)];
}

TextOrder text_order(const GappedMotif& motif, bool rc) {
  const std::size_t m = motif.pattern.size();
  TextOrder out;
  for (std::size_t a = 0; a < m && a < 32; ++a) {
    const char c = rc ? complement(motif.pattern[m - 1 - a]) : motif.pattern[a];
    const std::uint64_t code = kBaseCode[static_cast<unsigned char>(c)];
    out.codes |= (code & 3) << place(a);
    if (code < 4) out.plain |= std::uint64_t{1} << place(a);
  }
  return out;
}

// The shape of the bound at the PAM's exact place for a piece of the motifs
// of P's length `m` with a PAM of `pam_size` bases, under the search's
// largest G' `w` (at most 3): every position outside the piece and the PAM
// counted. A motif's gate is the shape with its text_order codes as `bases`
// and `inner` and `outer` cut down to its plain positions.
GappedGate gate_shape(const GappedRef& ref, std::uint32_t m, std::size_t pam_size, int w) {
  GappedGate gate;
  gate.seed = ref.seed;
  gate.edits = ref.edits;
  gate.gaps = ref.gaps;
  gate.bounded = ref.pam >= 0 && m + 2 * static_cast<std::uint32_t>(w) <= 32;
  if (!gate.bounded) return gate;
  const std::uint32_t pam_begin = static_cast<std::uint32_t>(ref.pam);
  const std::uint32_t pam_end = pam_begin + static_cast<std::uint32_t>(pam_size);
  const std::uint32_t piece_end = ref.seed + ref.length;
  // Which way the motif lies from the PAM (a piece may hold both).
  gate.pam_after = pam_begin > 0;
  const bool beside = pam_begin <= piece_end && pam_end >= ref.seed;
  const int shift = beside ? 0 : ref.gaps;
  gate.pam_places = static_cast<std::uint8_t>(((1u << (2 * shift + 1)) - 1) << (w - shift));
  for (std::uint32_t a = 0; a < m; ++a) {
    if ((a >= ref.seed && a < piece_end) || (a >= pam_begin && a < pam_end)) continue;
    const bool between =
        gate.pam_after ? a >= piece_end && a < pam_begin : a >= pam_end && a < ref.seed;
    (between ? gate.inner : gate.outer) |= std::uint64_t{1} << place(a);
  }
  return gate;
}

// Piece k of a cut of the motif into `count` (see build_gapped_search): P's
// positions [start, start + length).
std::pair<std::uint32_t, std::uint32_t> cut_piece(const GappedMotif& motif, std::uint32_t count,
                                                  std::uint32_t k, bool by_guide, bool pam5) {
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  const std::uint32_t cut = by_guide ? motif.guide_end - motif.guide_begin : m;
  const std::uint32_t first_cut = by_guide ? motif.guide_begin : 0;
  const std::uint32_t step = cut / count, longer = cut % count;
  std::uint32_t start = first_cut + k * step + std::min(k, longer);
  std::uint32_t length = step + (k < longer ? 1 : 0);
  if (by_guide && pam5 && k == 0) {
    length += start;
    start = 0;
  }
  if (by_guide && !pam5 && k + 1 == count) length = m - start;
  return {start, length};
}

// The ref of P[start, start + length) of motif `index` on a strand, its
// lanes in GappedPlan::lanes from `lanes` (the forward ones).
GappedRef make_ref(const GappedMotif& motif, std::uint32_t index, std::uint32_t start,
                   std::uint32_t length, bool rc, const GappedSettings& settings,
                   std::size_t lanes) {
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  GappedRef ref;
  ref.motif = index;
  ref.start = start;
  ref.length = length;
  ref.span = m + static_cast<std::uint32_t>(motif.gaps) + 8;
  ref.ways = static_cast<std::uint8_t>(motif.ways);
  ref.gaps = static_cast<std::uint8_t>(std::min(motif.gaps, 255));
  ref.edits = static_cast<std::uint8_t>(std::min(motif.edits, 255));
  ref.rc = rc;
  ref.seed = rc ? m - start - length : start;
  ref.lanes = static_cast<std::uint32_t>(lanes + (rc ? motif.lanes.size() : 0));
  if (!settings.pam.empty()) {
    const std::uint32_t at = settings.pam5 ? 0 : motif.guide_end;  // in P
    ref.pam = static_cast<std::int32_t>(
        rc ? m - at - static_cast<std::uint32_t>(settings.pam.size()) : at);
  }
  if (motif.gaps <= kMaxLaneGaps && motif.edits < 255 && m < 256) {
    // Without code sets a triple is looked for by its code: one with a
    // byte other than A, C, G, T is left out (the bound holds with fewer).
    auto add = [&](std::uint32_t a) {
      std::uint32_t code = 0;
      bool bases = true;
      for (std::uint32_t x = a; x < a + 3; ++x) {
        const char c = rc ? complement(motif.pattern[m - 1 - x]) : motif.pattern[x];
        const std::uint8_t b = kBaseCode[static_cast<unsigned char>(c)];
        if (b > 3 && !motif.degenerate) return;
        bases = bases && b <= 3;
        code = (code << 2) | (b & 3);
      }
      ref.code[ref.triples] = bases ? static_cast<std::uint8_t>(code) : kByLanes;
      ref.triple[ref.triples++] = static_cast<std::uint8_t>(a);
    };
    for (std::uint32_t a = ref.seed; a >= 3 && ref.triples < ref.triple.size(); a -= 3) add(a - 3);
    for (std::uint32_t a = ref.seed + ref.length; a + 3 <= m && ref.triples < ref.triple.size();
         a += 3)
      add(a);
    ref.packed = m + 2 * static_cast<std::uint32_t>(motif.gaps) <= 32;
    for (std::uint32_t k = 0; k < ref.triples && ref.packed; ++k) {
      ref.packed = ref.code[k] != kByLanes;
      ref.triple_starts |= std::uint64_t{1} << place(ref.triple[k]);
    }
    if (ref.packed) ref.bases = text_order(motif, rc).codes;
  }
  return ref;
}

// The keys of bases at text-order positions `at` of P on a strand, the
// first of the list highest (scan/codes.h); false when they cannot be
// looked up or are more than kMaxExpansions.
bool position_keys(const GappedMotif& motif, bool rc, const std::vector<std::uint32_t>& at,
                   std::vector<std::uint32_t>& out) {
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  out.assign(1, 0);
  std::vector<std::uint32_t> next;
  for (std::size_t x = 0; x < at.size(); ++x) {
    const char c = rc ? motif.pattern[m - 1 - at[x]] : motif.pattern[at[x]];
    BaseSet set = piece_set(motif, c);
    if (rc) set = complement_set(set);
    if (set == 0) return false;
    next.clear();
    for (std::uint32_t k : out)
      for (std::uint32_t b = 0; b < 4; ++b)
        if ((set >> b) & 1) next.push_back((k << 2) | b);
    if (next.size() > kMaxExpansions) return false;
    out.swap(next);
  }
  return true;
}

namespace {

void fill_costs(GappedMotif& motif) {
  const std::size_t m = motif.pattern.size();
  motif.cost.assign(m * 5, kNever);
  motif.cost_rc.assign(m * 5, kNever);
  for (std::size_t i = 0; i < m; ++i) {
    const unsigned char p = static_cast<unsigned char>(motif.pattern[i]);
    const bool guide = i >= motif.guide_begin && i < motif.guide_end;
    for (unsigned c = 0; c < 4; ++c) {
      const bool match = motif.degenerate ? (kIupacSet[p] >> c) & 1 : kBaseCode[p] == c;
      motif.cost[i * 5 + c] = match ? 0 : guide ? 1 : kNever;
    }
    // Another byte pairs only with itself, and only without code sets: the
    // filter takes the chance that it is the motif's byte.
    motif.cost[i * 5 + 4] = !motif.degenerate && kBaseCode[p] == 4 ? 0 : kNever;
    for (unsigned c = 0; c < 4; ++c) motif.cost_rc[i * 5 + c] = motif.cost[i * 5 + (3 - c)];
    motif.cost_rc[i * 5 + 4] = motif.cost[i * 5 + 4];
  }
  motif.accept.assign(m * 4, 0);
  motif.accept_rc.assign(m * 4, 0);
  motif.may_mismatch.assign(m, 0);
  for (std::size_t i = 0; i < m; ++i) {
    const char p = motif.pattern[i];
    std::string bytes;
    if (motif.degenerate) {
      for (unsigned c = 0; c < 4; ++c)
        if ((kIupacSet[static_cast<unsigned char>(p)] >> c) & 1) bytes.push_back("ACGT"[c]);
    } else {
      bytes.push_back(p);
    }
    if (bytes.empty()) bytes.push_back('\0');  // a bound from below either way
    for (std::size_t k = 0; k < 4; ++k) {
      const char b = bytes[k % bytes.size()];
      motif.accept[i * 4 + k] = static_cast<std::uint8_t>(b);
      motif.accept_rc[i * 4 + k] = static_cast<std::uint8_t>(complement(b));
    }
    motif.may_mismatch[i] = i >= motif.guide_begin && i < motif.guide_end;
  }
  motif.ways = motif.degenerate ? 4 : 1;
  motif.lanes.assign(m * motif.ways, 0);
  motif.lanes_rc.assign(m * motif.ways, 0);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t k = 0; k < motif.ways; ++k) {
      motif.lanes[j * motif.ways + k] = motif.accept[j * 4 + k] * 0x0101010101010101ull;
      motif.lanes_rc[j * motif.ways + k] =
          motif.accept_rc[(m - 1 - j) * 4 + k] * 0x0101010101010101ull;
    }
}

// The keys (first `key` bases, 2-bit codes, first base highest) a piece
// stands for on a strand: those of its first `key` positions in text
// order; false when it cannot be looked up.
bool piece_keys(const GappedMotif& motif, const GappedRef& ref, std::uint32_t key,
                std::vector<std::uint32_t>& out) {
  std::vector<std::uint32_t> at(key);
  for (std::uint32_t x = 0; x < key; ++x) at[x] = ref.seed + x;
  return position_keys(motif, ref.rc, at, out);
}

// The same without a PAM, for a motif with G' = 1: `outer` holds the counted
// positions before the piece, `inner` those after it (see free_fit).
GappedGate free_gate_of(const GappedMotif& motif, const GappedRef& ref) {
  GappedGate gate;
  gate.seed = ref.seed;
  gate.edits = ref.edits;
  gate.gaps = ref.gaps;
  const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
  gate.bounded = ref.pam < 0 && ref.gaps == 1 && m + 2 <= 32;
  if (!gate.bounded) return gate;
  // The positions before the piece and those after it (m + 2 <= 32).
  const TextOrder p = text_order(motif, ref.rc);
  gate.bases = p.codes;
  gate.outer = p.plain & first_positions(ref.seed);
  gate.inner = p.plain & ~first_positions(ref.seed + ref.length);
  return gate;
}

}  // namespace

namespace {

// One motif as searched, from its name and sequence.
GappedMotif make_motif(const std::string& name, const std::string& seq,
                       const GappedSettings& settings, bool degenerate) {
  GappedMotif motif;
  motif.name = name;
  motif.pattern = settings.pam5 ? settings.pam + seq : seq + settings.pam;
  motif.guide_begin = static_cast<std::uint32_t>(settings.pam5 ? settings.pam.size() : 0);
  motif.guide_end = motif.guide_begin + static_cast<std::uint32_t>(seq.size());
  const int length = static_cast<int>(seq.size());
  motif.edits = std::min(settings.budget < 0 ? 1 : settings.budget, length);
  motif.gaps = std::max(0, std::min(settings.gaps, motif.edits));
  motif.max_mismatches = settings.max_mismatches;
  motif.max_insertions = settings.max_insertions;
  motif.max_deletions = settings.max_deletions;
  if (settings.seeded) {
    const std::size_t n = std::min(settings.seed_length, seq.size());
    const std::size_t first = settings.pam5 ? 0 : seq.size() - n;
    motif.seed_begin = static_cast<int>(motif.guide_begin + first);
    motif.seed_end = motif.seed_begin + static_cast<int>(n);
    motif.seed_limit = static_cast<int>(std::min<std::size_t>(settings.seed_limit, 255));
  }
  motif.degenerate = degenerate;
  fill_costs(motif);
  return motif;
}

// (key, ref) pairs by key length.
using KeyedRefs = std::vector<std::vector<std::pair<std::uint32_t, GappedRef>>>;

// The refs of every motif's e + 1 pieces, by the keys they stand for, or the
// motif among those tried at every offset when some piece cannot be looked
// up.
KeyedRefs keyed_refs(GappedPlan& search, const GappedSettings& settings,
                     const std::vector<std::size_t>& lanes_of) {
  KeyedRefs by_length(kMaxKey + 1);
  std::vector<std::uint32_t> keys;
  for (std::uint32_t index = 0; index < search.motifs.size(); ++index) {
    const GappedMotif& motif = search.motifs[index];
    const std::uint32_t m = static_cast<std::uint32_t>(motif.pattern.size());
    const std::uint32_t count = static_cast<std::uint32_t>(motif.edits) + 1;
    bool seeded = m >= count && m > 0;
    // With a PAM the pieces cut the motif alone, and the PAM joins the piece
    // beside it: its bases say little (N, GG), and a piece broken by no edit
    // is followed (or preceded) by the PAM at once, since no gap lies beside
    // it. Where the motif is too short for that, the pieces cut P.
    const std::uint32_t guide = motif.guide_end - motif.guide_begin;
    const bool by_guide = !settings.pam.empty() && guide >= count;
    std::vector<std::pair<std::uint32_t, GappedRef>> mine;
    for (std::uint32_t k = 0; seeded && k < count; ++k) {
      const auto [start, length] = cut_piece(motif, count, k, by_guide, settings.pam5);
      const std::uint32_t key = std::min(length, kMaxKey);
      for (int strand = 0; strand < (settings.rc ? 2 : 1) && seeded; ++strand) {
        const GappedRef ref =
            make_ref(motif, index, start, length, strand == 1, settings, lanes_of[index]);
        if (!piece_keys(motif, ref, key, keys)) {
          seeded = false;
          break;
        }
        for (std::uint32_t c : keys) mine.emplace_back(c, ref);
      }
    }
    if (m > 0 && !seeded) search.every.push_back(index);
    if (m > 0 && seeded)
      for (const auto& entry : mine)
        by_length[std::min(entry.second.length, kMaxKey)].push_back(entry);
  }
  return by_length;
}

// The keyed group of the refs whose keys have `key` bases; `entries` is
// sorted by key on the way.
GappedKeys key_group(GappedPlan& search, std::uint32_t key,
                     std::vector<std::pair<std::uint32_t, GappedRef>>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  GappedKeys group;
  group.length = key;
  group.begin.assign((std::size_t{1} << (2 * key)) + 1, 0);
  for (const auto& entry : entries) ++group.begin[entry.first + 1];
  for (std::size_t c = 1; c < group.begin.size(); ++c) group.begin[c] += group.begin[c - 1];
  for (const auto& entry : entries) group.refs.push_back(entry.second);
  // Within a key, refs that put the PAM at one place relative to the key
  // stand together, so that one look at the PAM passes over them all.
  auto place = [](const GappedRef& r) {
    return std::make_tuple(r.rc, r.pam - static_cast<std::int64_t>(r.seed), r.motif, r.start);
  };
  for (std::size_t c = 0; c + 1 < group.begin.size(); ++c) {
    const auto lo = group.refs.begin() + group.begin[c],
               hi = group.refs.begin() + group.begin[c + 1];
    std::sort(lo, hi, [&](const GappedRef& a, const GappedRef& b) { return place(a) < place(b); });
    for (std::uint32_t r = group.begin[c + 1]; r-- > group.begin[c];) {
      const bool joined =
          r + 1 < group.begin[c + 1] &&
          std::get<0>(place(group.refs[r])) == std::get<0>(place(group.refs[r + 1])) &&
          std::get<1>(place(group.refs[r])) == std::get<1>(place(group.refs[r + 1]));
      group.refs[r].next = joined ? group.refs[r + 1].next : r + 1;
    }
  }
  bool bounded = false;
  if (search.pam.empty())
    for (const GappedRef& ref : group.refs) {
      group.gates.push_back(free_gate_of(search.motifs[ref.motif], ref));
      bounded = bounded || group.gates.back().bounded;
    }
  // Gates none of which bounds anything are not read at all.
  if (!bounded) group.gates.clear();
  search.free_bound = search.free_bound || bounded;
  for (const GappedRef& ref : group.refs) search.free_bound = search.free_bound || ref.packed;
  return group;
}

}  // namespace

}  // namespace gapped_parts

GappedSearch build_gapped_search(const std::vector<std::string>& names,
                                 const std::vector<std::string>& sequences,
                                 const SearchSettings& asked, AnchorCut cut) {
  using namespace gapped_parts;
  GappedSettings settings;
  settings.budget = asked.budget;
  settings.rc = asked.rc;
  settings.gaps = asked.gaps;
  settings.degenerate = asked.degenerate;
  settings.pam = asked.codes.pam;
  settings.pam5 = asked.codes.pam5;
  settings.cut = cut;
  settings.max_mismatches = asked.max_mismatches;
  settings.max_insertions = asked.max_dna_bulges;
  settings.max_deletions = asked.max_rna_bulges;
  settings.seeded = asked.codes.seeded;
  settings.seed_length = asked.codes.seed_length;
  settings.seed_limit = asked.codes.seed_limit;
  auto plan = std::make_shared<GappedPlan>();
  GappedPlan& search = *plan;
  search.rc = settings.rc;
  const bool degenerate = settings.degenerate || !settings.pam.empty();
  std::vector<std::size_t> lanes_of;  // each motif's lanes in search.lanes
  for (std::size_t i = 0; i < sequences.size() && i < names.size(); ++i) {
    GappedMotif motif = make_motif(names[i], sequences[i], settings, degenerate);
    if (!motif.pattern.empty())
      search.window = std::max<std::size_t>(search.window, motif.pattern.size() + motif.gaps);
    lanes_of.push_back(search.lanes.size());
    search.lanes.insert(search.lanes.end(), motif.lanes.begin(), motif.lanes.end());
    search.lanes.insert(search.lanes.end(), motif.lanes_rc.begin(), motif.lanes_rc.end());
    search.motifs.push_back(std::move(motif));
  }
  search.pam = settings.pam;
  search.pam_rc.assign(settings.pam.rbegin(), settings.pam.rend());
  for (char& c : search.pam_rc) c = complement(c);
  for (const GappedMotif& motif : search.motifs)
    search.pam_gaps = std::max(search.pam_gaps, motif.gaps);
  if (!search.pam.empty() && search.pam_gaps <= kMaxLaneGaps) {
    build_anchors(search, settings, lanes_of);
  } else {
    KeyedRefs by_length = keyed_refs(search, settings, lanes_of);
    for (std::uint32_t key = 1; key <= kMaxKey; ++key)
      if (!by_length[key].empty()) search.keys.push_back(key_group(search, key, by_length[key]));
  }
  GappedSearch out;
  out.rc = search.rc;
  out.window = search.window;
  out.plan = std::move(plan);
  return out;
}

std::uint64_t estimate_gapped_search_bytes(const std::vector<std::string>& names,
                                           const std::vector<std::string>& sequences,
                                           const SearchSettings& settings) {
  std::uint64_t total = std::uint64_t{24} << 20;
  const std::uint64_t gaps = settings.gaps < 1 ? 1 : static_cast<std::uint64_t>(settings.gaps);
  const std::uint64_t pam = settings.codes.pam.size();
  for (std::size_t m = 0; m < sequences.size(); ++m) {
    const std::uint64_t length = sequences[m].size() + pam;
    const std::uint64_t e = estimate_edits(settings.budget, sequences[m].size());
    // Its anchors: per piece (e + 1 or more) its keys, shifted by up to the
    // gaps either way, each a few words a base.
    const std::uint64_t per_gap = estimate_add(estimate_mul(estimate_mul(10, length), e + 2),
                                               estimate_short_pieces(100, e, sequences[m].size()));
    const std::uint64_t strand = estimate_add(1024, estimate_mul(per_gap, gaps + 1));
    const std::uint64_t name = m < names.size() ? names[m].size() : 0;
    total = estimate_add(total, estimate_motif(name, length, settings.rc, strand));
  }
  return total;
}
