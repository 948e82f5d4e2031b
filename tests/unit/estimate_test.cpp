// The engines' estimates of their bytes (estimate_*_bytes) against the
// bytes that the structures they estimate hold once built, counted by this
// executable's own operator new: each estimate is at least the bytes held
// and within a factor of them, on inputs small enough to build at once.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motif/motif.h"
#include "scan/degenerate/degenerate.h"
#include "scan/gapped/gapped.h"
#include "scan/seed/seed.h"

namespace {
std::int64_t held_bytes = 0;  // by operator new, less what was deleted
}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  held_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) held_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  held_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

// `count` random motifs of `length` bases (or of IUPAC codes with `codes`).
MotifTable random_motifs(std::size_t count, std::size_t length, bool codes = false) {
  std::mt19937 random(static_cast<std::uint32_t>(count * 31 + length));
  const std::string letters = codes ? "ACGTACGTACGTRYN" : "ACGT";
  MotifTable motifs;
  for (std::size_t i = 0; i < count; ++i) {
    std::string seq;
    for (std::size_t j = 0; j < length; ++j) seq += letters[random() % letters.size()];
    motifs["m" + std::to_string(i)] = seq;
  }
  return motifs;
}

// The bytes that `build()`'s result holds while it lives.
template <typename Build>
std::uint64_t bytes_held(Build build) {
  const std::int64_t before = held_bytes;
  const auto built = build();
  const std::int64_t after = held_bytes;
  return static_cast<std::uint64_t>(after - before);
}

struct Case {
  std::size_t motifs;
  std::size_t length;
  int budget;
  bool rc;
};

// The estimate covers what is held, and is not far above it (long motifs
// are over-estimated most, up to 9 times, 20-base ones at most 3) once the
// motifs' part outweighs the bounded tables (`fixed`, the estimate of no
// motif at all).
void expect_covers(std::uint64_t estimate, std::uint64_t fixed, std::uint64_t held,
                   const Case& c) {
  SCOPED_TRACE(std::to_string(c.motifs) + " motifs of " + std::to_string(c.length) +
               " at budget " + std::to_string(c.budget) + (c.rc ? " rc" : ""));
  EXPECT_GE(estimate, held);
  EXPECT_LE(estimate - fixed, 10 * held + (std::uint64_t{1} << 20));
}

const std::vector<Case> kCases = {
    {2000, 20, 0, true}, {2000, 20, 2, true}, {2000, 20, 2, false}, {500, 20, 4, true},
    {300, 12, 3, true},  {200, 40, 5, true},  {1, 9, 9, true},      {20, 3000, 2, true},
};

TEST(StructureEstimate, SeedEngineCoversItsStructure) {
  const std::uint64_t fixed = estimate_motif_search_bytes({}, 0, false);
  for (const Case& c : kCases) {
    const MotifTable motifs = random_motifs(c.motifs, c.length);
    const std::uint64_t held =
        bytes_held([&] { return build_motif_search(motifs, c.budget, c.rc); });
    expect_covers(estimate_motif_search_bytes(motifs, c.budget, c.rc), fixed, held, c);
  }
}

TEST(StructureEstimate, CodeEngineCoversItsStructure) {
  for (const std::string pam : {"", "NGG"}) {
    CodeRules rules;
    rules.pam = pam;
    const std::uint64_t fixed = estimate_code_search_bytes({}, 0, false, rules);
    for (const Case& c : kCases) {
      SCOPED_TRACE("PAM '" + pam + "'");
      const MotifTable motifs = random_motifs(c.motifs, c.length, true);
      const std::uint64_t held =
          bytes_held([&] { return build_code_search(motifs, c.budget, c.rc, rules); });
      expect_covers(estimate_code_search_bytes(motifs, c.budget, c.rc, rules), fixed, held, c);
    }
  }
}

TEST(StructureEstimate, GappedEngineCoversItsStructure) {
  for (const int gaps : {1, 2}) {
    for (Case c : kCases) {
      if (c.length > 100) c.motifs = 2;  // long motifs with gaps build slowly
      SearchSettings settings;
      settings.budget = c.budget;
      settings.rc = c.rc;
      settings.gaps = gaps;
      SCOPED_TRACE(std::to_string(gaps) + " gaps");
      std::vector<std::string> names;
      std::vector<std::string> sequences;
      for (const auto& [name, seq] : random_motifs(c.motifs, c.length)) {
        names.push_back(name);
        sequences.push_back(seq);
      }
      const std::uint64_t fixed = estimate_gapped_search_bytes({}, {}, settings);
      const std::uint64_t held =
          bytes_held([&] { return build_gapped_search(names, sequences, settings); });
      expect_covers(estimate_gapped_search_bytes(names, sequences, settings), fixed, held, c);
    }
  }
}

}  // namespace
