// scan/pack_kernel.h - bases packed four to a byte, for the sampled packed scan.
//
// out[j] holds the codes of bytes 4j .. 4j+3 (A=0, C=1, G=2, T=3), the first
// in the highest two bits, so that eight bytes read big-endian hold 32
// consecutive bases in reading order. A, C, G and T always get their codes;
// any other byte gets some base (the portable path `byte_codes`' choice, the
// vector path one by the byte's low four bits), which is why every window a
// packed code proposes is checked against the bytes themselves.
#ifndef ORTANIK_SCAN_PACK_KERNEL_H
#define ORTANIK_SCAN_PACK_KERNEL_H

#include <array>
#include <cstddef>
#include <cstdint>

// Which packing code runs. `automatic` takes the vector path when the CPU
// has AVX2 (checked once, at run time); `portable` forces the plain C++ path
// that every machine runs, so that tests cover it on any CPU.
enum class PackKernel { automatic, portable };
void set_pack_kernel(PackKernel kernel);
// "avx2" or "portable": the path that packing takes now.
const char* pack_kernel_name();

// Packs the `n` bytes at `s` into out[0 .. (n + 3) / 4); the last byte's
// unused low bits are 0. `byte_codes` maps each byte to its code (0..3) on
// the portable path; `stand_in` is the code of the bytes that are not a base
// on the vector path, other than lower-case a, c, g, t, which get their base.
void pack_bases(const unsigned char* s, std::size_t n,
                const std::array<std::uint8_t, 256>& byte_codes, std::uint8_t stand_in,
                std::uint8_t* out);

#endif
