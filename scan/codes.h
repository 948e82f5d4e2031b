// scan/codes.h - the 2-bit base code the scan engines share.
//
// One order for every code of several bases: base 0 of a text in the highest
// two bits of its code, the last base in the lowest (A=0, C=1, G=2, T=3), so
// that the codes of equal-length texts order as the texts do and a window
// rolls in by code = code << 2 | base. The packed engine, the packing kernel
// and the seed scan all use it.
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

// The low bit of every base of a code.
constexpr std::uint64_t kLowBits = 0x5555555555555555ull;

// The bits of a code of `length` bases (0 to 32).
constexpr std::uint64_t length_mask(std::uint32_t length) {
  return length >= 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * length)) - 1;
}

// The code of `length` bases that are all `base`.
constexpr std::uint64_t run_code(std::uint8_t base, std::uint32_t length) {
  std::uint64_t run = 0;
  for (std::uint32_t k = 0; k < length; ++k) run = run << 2 | base;
  return run;
}

// The stand-in base of a filter over codes of `length` bases: the first base
// whose run is no key (`is_key(code)` false), so that a run of bytes that are
// no base, coded as it, passes no test; 4 when every run is a key.
template <typename IsKey>
std::uint8_t stand_in_base(std::uint32_t length, IsKey is_key) {
  for (std::uint8_t base = 0; base < 4; ++base)
    if (!is_key(run_code(base, length))) return base;
  return 4;
}

// kBaseCode with every byte that is no base coded as `stand_in` (0..3).
inline std::array<std::uint8_t, 256> codes_with_stand_in(std::uint8_t stand_in) {
  std::array<std::uint8_t, 256> codes = kBaseCode;
  for (auto& c : codes)
    if (c > 3) c = stand_in;
  return codes;
}

inline std::uint32_t ceil_log2(std::uint64_t n) {
  std::uint32_t bits = 0;
  while ((std::uint64_t{1} << bits) < n) ++bits;
  return bits;
}

#endif
