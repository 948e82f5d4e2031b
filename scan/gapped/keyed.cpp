// scan/gapped/keyed.cpp - the keyed finding strategy: the pieces' keys
// looked up by the text's rolling 2-bit code, then per ref the gate without
// a PAM, the PAM near its place, the triples and the banded bounds; and the
// motifs tried at every offset.
#include <algorithm>
#include <string>

#include "motif/iupac.h"
#include "scan/gapped/gapped_parts.h"

namespace gapped_parts {

namespace {

// The first test of a candidate, a bound that needs no alignment. P (in text
// order) laid at text[at, at + m), the rest of it beside the piece cut into
// triples: a triple that occurs nowhere within G' of its place holds an edit
// of its own in every alignment. False when more than e do; true as well
// when the bytes read would leave the text.
inline bool triples_fit(const GappedPlan& search, const GappedRef& ref, std::string_view text,
                        const std::uint8_t* codes, std::int64_t at) {
  if (ref.triples == 0 || at - ref.gaps < 0 ||
      at + ref.span > static_cast<std::int64_t>(text.size()))
    return true;
  const std::uint64_t* lanes = search.lanes.data() + ref.lanes;
  const std::uint64_t window = kHigh & ((std::uint64_t{1} << (8 * (2 * ref.gaps + 1))) - 1);
  int missing = 0;
  for (std::uint32_t k = 0; k < ref.triples; ++k) {
    const std::int64_t a = ref.triple[k];
    const char* w = text.data() + at + a - ref.gaps;
    std::uint64_t found;
    if (ref.code[k] != kByLanes) {
      std::uint64_t t;
      std::memcpy(&t, codes + at + a - ref.gaps, sizeof t);
      found = ~nonzero(t ^ (ref.code[k] * kOnes)) & window;
    } else {
      found = pairs_at(lanes, ref.ways, a, load8(w)) &
              pairs_at(lanes, ref.ways, a + 1, load8(w + 1)) &
              pairs_at(lanes, ref.ways, a + 2, load8(w + 2)) & window;
    }
    if (found == 0 && ++missing > ref.edits) return false;
  }
  return true;
}

// triples_fit on the text's 2-bit codes (see codes_at), for a ref whose
// triples hold bases only and whose P with G' on each side fits a word: a
// triple is found where its three bases are the text's at one shift within
// G'. Another byte of the text reads as some base, which only finds more.
template <bool Hw>
[[gnu::always_inline]] inline bool packed_triples_fit(const GappedRef& ref,
                                                      const std::uint64_t* packed,
                                                      std::int64_t size, std::int64_t at) {
  if (ref.triples == 0 || at - ref.gaps < 0 || at - ref.gaps > size) return true;
  const std::uint64_t word = codes_at(packed, static_cast<std::size_t>(at - ref.gaps));
  std::uint64_t found = 0;
  for (int sh = 0; sh <= 2 * ref.gaps; ++sh) {
    const std::uint64_t differs = (word << (2 * sh)) ^ ref.bases;
    const std::uint64_t same = ~(differs | (differs >> 1)) & kLowBits;
    found |= same & (same << 2) & (same << 4);
  }
  return ones<Hw>(ref.triple_starts & ~found) <= ref.edits;
}

// The bound of a piece without a PAM and with G' = 1, from the text's codes
// at P's start less one (see codes_at): the piece at its place, exact, the
// positions on each side at shift 0 (in lanes of 2 bits, as for the PAM),
// or on one side at shift 0 up to some point and at -1 or +1 past it, an
// insertion costing one more. No site when every way counts more than e.
template <bool Hw>
[[gnu::always_inline]] inline bool free_fit(const GappedGate& gate, std::uint64_t word) {
  std::uint64_t mismatch[3];
  for (int sh = 0; sh < 3; ++sh) {
    const std::uint64_t differs = (word << (2 * sh)) ^ gate.bases;
    mismatch[sh] = (differs | (differs >> 1)) & kLowBits;
  }
  const std::uint64_t down = mismatch[0], plain = mismatch[1], up = mismatch[2];
  const int e = gate.edits;
  const std::uint64_t before = gate.outer & plain, after = gate.inner & plain;
  if (lanes_set<Hw>((before | after) & up & down) > e) return false;
  // Walking away from the piece, an insertion moves the text one way, a
  // deletion the other: down and up before the piece, up and down after.
  return lanes_set<Hw>(before | after) <= e || lanes_set<Hw>((before & down) | after) + 1 <= e ||
         lanes_set<Hw>((before & up) | after) <= e ||
         lanes_set<Hw>(before | (after & up)) + 1 <= e ||
         lanes_set<Hw>(before | (after & down)) <= e;
}

// The code of the triple at each offset, 0xff where it holds another byte,
// for the refs whose triples are not bounded on the packed text (code sets,
// or P too long for a word; see GappedRef); empty when no ref needs them.
void triple_codes(const GappedPlan& search, std::string_view text, Scratch& s) {
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  std::vector<std::uint8_t>& codes = s.codes;
  const bool by_triples =
      std::any_of(search.keys.begin(), search.keys.end(), [](const GappedKeys& group) {
        return std::any_of(group.refs.begin(), group.refs.end(),
                           [](const GappedRef& ref) { return ref.triples > 0 && !ref.packed; });
      });
  codes.assign(by_triples ? text.size() + 16 : 0, 0xff);
  for (std::int64_t p = 0, code = 0, valid = 0; p < size && by_triples; ++p) {
    const std::uint8_t c = kBaseCode[static_cast<unsigned char>(text[p])];
    valid = c > 3 ? 0 : valid + 1;
    code = ((code << 2) | (c & 3)) & 63;
    if (valid >= 3) codes[static_cast<std::size_t>(p - 2)] = static_cast<std::uint8_t>(code);
  }
}

// With a PAM, where it occurs within w = G' of each place: near[strand][w +
// k] for k in [-w, size + w] is 1 when a piece that puts the PAM at k may be
// a site. Sets near_of[strand] to the place k = 0 (left null without a PAM).
void pam_near(const GappedPlan& search, std::string_view text, Scratch& s,
              const std::uint8_t* near_of[2]) {
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  const std::int64_t w = search.pam_gaps;
  std::vector<std::uint8_t>& near = s.near;
  const std::int64_t stride = size + 2 * w + 1;
  const bool by_keys = !search.pam.empty() && search.anchors.empty();
  near.assign(by_keys ? static_cast<std::size_t>(2 * stride) : 0, 0);
  for (int strand = 0; strand < 2 && by_keys; ++strand) {
    const std::string& pam = strand == 0 ? search.pam : search.pam_rc;
    std::uint8_t* out = near.data() + strand * stride;
    const std::int64_t plen = static_cast<std::int64_t>(pam.size());
    for (std::int64_t i = 0; i + plen <= size; ++i) {
      bool hit = true;
      for (std::int64_t j = 0; j < plen && hit; ++j)
        hit = (kIupacSet[static_cast<unsigned char>(pam[static_cast<std::size_t>(j)])] &
               kSequenceBase[static_cast<unsigned char>(text[i + j])]) != 0;
      if (!hit) continue;
      for (std::int64_t k = i - w; k <= i + w; ++k) out[w + k] = 1;
    }
  }
  if (by_keys) {
    near_of[0] = near.data() + w;
    near_of[1] = near.data() + stride + w;
  }
}

// What the refs of one keyed group read of the text.
struct KeyedText {
  std::string_view text;
  std::int64_t base = 0;
  const std::uint8_t* const* near_of = nullptr;
  const std::uint64_t* packed = nullptr;
};

// The refs of the key with code `at_key` whose piece ends at text[p]: the
// gate, the PAM near its place, the triples, then the candidate.
template <bool Hw>
[[gnu::always_inline]] inline void key_refs(const GappedPlan& search, const GappedKeys& group,
                                            const KeyedText& in, std::uint32_t at_key,
                                            std::int64_t p, Scratch& s,
                                            std::vector<LabelledHit>& hits) {
  const std::int64_t size = static_cast<std::int64_t>(in.text.size());
  const std::int64_t w = search.pam_gaps;
  const std::uint32_t key = group.length;
  const std::uint32_t lo = group.begin[at_key], hi = group.begin[at_key + 1];
  const std::int64_t q = p - key + 1;
  for (std::uint32_t r = lo; r < hi;) {
    if (!group.gates.empty()) {
      const GappedGate& gate = group.gates[r];
      const std::int64_t at = q - gate.seed;
      if (gate.bounded && at >= 1 && at - 1 <= size &&
          !free_fit<Hw>(gate, codes_at(in.packed, static_cast<std::size_t>(at - 1)))) {
        ++r;
        continue;
      }
    }
    const GappedRef& ref = group.refs[r];
    if (ref.pam >= 0) {  // with G' above 3 (else the anchors have the pieces)
      const std::int64_t at = q - ref.seed + ref.pam;
      if (at < -w || at > size + w || !in.near_of[ref.rc][at]) {
        r = ref.next;
        continue;
      }
    }
    ++r;
    if (ref.packed ? !packed_triples_fit<Hw>(ref, in.packed, size, q - ref.seed)
                   : !triples_fit(search, ref, in.text, s.codes.data(), q - ref.seed))
      continue;
    candidate(search, ref, in.text, in.base, q, key, s, hits);
  }
}

// One keyed group over the text: the keys' places are gathered first, those
// whose key some piece has kept without a branch (about half are not, at
// random), then their refs.
template <bool Hw>
[[gnu::always_inline]] inline void find_group(const GappedPlan& search, const GappedKeys& group,
                                              const KeyedText& in, Scratch& s,
                                              std::vector<LabelledHit>& hits) {
  const std::int64_t size = static_cast<std::int64_t>(in.text.size());
  const std::uint32_t key = group.length;
  const std::uint32_t mask = key >= 16 ? ~0u : (1u << (2 * key)) - 1;
  std::size_t due = 0;
  auto look_up = [&] {
    for (std::size_t i = 0; i < due; ++i)
      key_refs<Hw>(search, group, in, s.due_code[i], s.due[i], s, hits);
    due = 0;
  };
  std::uint32_t code = 0, valid = 0;
  for (std::int64_t p = 0; p < size; ++p) {
    const std::uint8_t c = kBaseCode[static_cast<unsigned char>(in.text[p])];
    if (c > 3) {
      valid = 0;
      code = 0;
      continue;
    }
    code = ((code << 2) | c) & mask;
    if (++valid < key) continue;
    s.due[due] = p;
    s.due_code[due] = code;
    due += group.begin[code] < group.begin[code + 1];
    if (due == kDue) look_up();
  }
  look_up();
}

template <bool Hw>
[[gnu::always_inline]] inline void find_keyed(const GappedPlan& search, std::string_view text,
                                              std::int64_t base, Scratch& s,
                                              std::vector<LabelledHit>& hits) {
  // The anchored groups go without triples: their gates leave them little
  // to do.
  triple_codes(search, text, s);
  const std::uint8_t* near_of[2] = {nullptr, nullptr};  // read only for refs with a PAM
  pam_near(search, text, s, near_of);
  // Without a PAM, the text's codes for free_fit.
  std::vector<std::uint64_t>& packed = s.packed;
  if (search.free_bound) {
    packed.assign(text.size() / 32 + 2, 0);
    pack_text(text, packed.data());
  }
  s.due.resize(kDue);
  s.due_code.resize(kDue);
  const KeyedText in{text, base, near_of, packed.data()};
  for (const GappedKeys& group : search.keys) find_group<Hw>(search, group, in, s, hits);
}

}  // namespace

void find_keyed_portable(const GappedPlan& search, std::string_view text, std::int64_t base,
                         Scratch& s, std::vector<LabelledHit>& hits) {
  find_keyed<false>(search, text, base, s, hits);
}

#ifdef ORTANIK_GAPPED_POPCNT
ORTANIK_TARGET_POPCNT void find_keyed_popcnt(const GappedPlan& search, std::string_view text,
                                             std::int64_t base, Scratch& s,
                                             std::vector<LabelledHit>& hits) {
  find_keyed<true>(search, text, base, s, hits);
}
#endif

void find_every(const GappedPlan& search, std::string_view text, std::int64_t base, Scratch& s,
                std::vector<LabelledHit>& hits) {
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  for (std::uint32_t index : search.every) {
    GappedRef ref;
    ref.motif = index;
    for (std::int64_t q = 0; q < size; ++q) candidate(search, ref, text, base, q, 0, s, hits);
    if (!search.rc) continue;
    ref.rc = true;
    for (std::int64_t q = 1; q <= size; ++q) candidate(search, ref, text, base, q, 0, s, hits);
  }
}

}  // namespace gapped_parts
