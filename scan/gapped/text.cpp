// scan/gapped/text.cpp - the text's forms the bounds read: its 2-bit codes
// packed 32 to a word, its bit planes, and the PAM's places on them.
#include "motif/iupac.h"
#include "scan/gapped/gapped_parts.h"

namespace gapped_parts {

namespace {

// One bit per byte lane from the lanes' high bits: lane i to bit i.
inline std::uint64_t gather_high(std::uint64_t x) {
  x >>= 7;
  x = (x | (x >> 7)) & 0x0003000300030003ull;
  x = (x | (x >> 14)) & 0x0000000f0000000full;
  return (x | (x >> 28)) & 0xffull;
}

// Two bits per byte lane from the lanes' low two bits: lane i to bits 2i.
inline std::uint64_t gather_pairs(std::uint64_t x) {
  x &= 0x0303030303030303ull;
  x = (x | (x >> 6)) & 0x000f000f000f000full;
  x = (x | (x >> 12)) & 0x000000ff000000ffull;
  return (x | (x >> 24)) & 0xffffull;
}

// The 2-bit code of byte b when it is A, C, G or T; some code otherwise.
inline std::uint64_t byte_code(std::uint64_t b) { return ((b >> 1) ^ (b >> 2)) & 3; }

}  // namespace

void pack_text(std::string_view text, std::uint64_t* packed) {
  const std::size_t n = text.size();
  std::size_t p = 0;
  for (; p + 8 <= n; p += 8) {
    // Byte p in the highest lane, so that its code comes highest.
    const std::uint64_t v = __builtin_bswap64(load8(text.data() + p));
    packed[p / 32] |= gather_pairs((v >> 1) ^ (v >> 2)) << (48 - 2 * (p % 32));
  }
  for (; p < n; ++p)
    packed[p / 32] |= byte_code(static_cast<unsigned char>(text[p])) << place(p % 32);
}

void text_planes(std::string_view text, std::uint64_t* planes, std::size_t words) {
  const std::size_t n = text.size();
  std::size_t t = 0;
  for (; 64 * t + 64 <= n; ++t) {
    std::uint64_t plane[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < 8; ++i) {
      const std::uint64_t v = load8(text.data() + 64 * t + 8 * i);
      for (unsigned b = 0; b < 4; ++b)
        plane[b] |=
            gather_high(~nonzero(v ^ (static_cast<std::uint8_t>("ACGT"[b]) * kOnes)) & kHigh)
            << (8 * i);
    }
    for (unsigned b = 0; b < 4; ++b) planes[b * words + t] = plane[b];
  }
  for (std::size_t p = 64 * t; p < n; ++p) {
    const std::uint8_t c = kBaseCode[static_cast<unsigned char>(text[p])];
    if (c < 4) planes[c * words + p / 64] |= std::uint64_t{1} << (p % 64);
  }
}

void pam_planes(const GappedPlan& search, std::uint64_t* planes, std::size_t words) {
  for (int strand = 0; strand < (search.rc ? 2 : 1); ++strand) {
    const std::string& pam = strand == 0 ? search.pam : search.pam_rc;
    std::uint64_t* out = planes + (4 + strand) * words;
    for (std::size_t t = 0; t + 1 < words; ++t) {
      std::uint64_t all = ~std::uint64_t{0};
      for (std::size_t j = 0; j < pam.size(); ++j) {
        const BaseSet set = kIupacSet[static_cast<unsigned char>(pam[j])];
        std::uint64_t any = 0;
        for (unsigned b = 0; b < 4; ++b)
          if ((set >> b) & 1) any |= bits_at(planes + b * words, 64 * t + j);
        all &= any;
      }
      out[t + 1] = all;
    }
  }
}

}  // namespace gapped_parts
