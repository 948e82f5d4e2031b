// scan/codes.h - the 2-bit base code the scan engines share.
#ifndef ORTANIK_SCAN_CODES_H
#define ORTANIK_SCAN_CODES_H

#include <array>
#include <cstdint>

// 2-bit code of a base; 4 for every other byte (lower case and N included,
// since matching is case-sensitive and N is no wildcard).
constexpr std::array<std::uint8_t, 256> make_base_codes() {
  std::array<std::uint8_t, 256> codes{};
  for (auto& c : codes) c = 4;
  codes['A'] = 0;
  codes['C'] = 1;
  codes['G'] = 2;
  codes['T'] = 3;
  return codes;
}
constexpr std::array<std::uint8_t, 256> kBaseCode = make_base_codes();

inline std::uint32_t ceil_log2(std::uint64_t n) {
  std::uint32_t bits = 0;
  while ((std::uint64_t{1} << bits) < n) ++bits;
  return bits;
}

#endif
