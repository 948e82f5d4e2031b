#include "scan/kernels/kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORTANIK_PACK_X86 1
#endif

namespace {

PackKernel g_kernel = PackKernel::automatic;

void pack_portable(const unsigned char* s, std::size_t n, const std::uint8_t* codes,
                   std::uint8_t* out) {
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4)
    out[j / 4] = static_cast<std::uint8_t>(codes[s[j]] << 6 | codes[s[j + 1]] << 4 |
                                           codes[s[j + 2]] << 2 | codes[s[j + 3]]);
  if (j < n) {
    unsigned last = 0;
    for (std::size_t k = 0; k < 4; ++k) last = last << 2 | (j + k < n ? codes[s[j + k]] : 0u);
    out[j / 4] = static_cast<std::uint8_t>(last);
  }
}

#ifdef ORTANIK_PACK_X86
bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// 32 bytes at a time: the low four bits of each byte pick its code from a
// 16-entry table (pshufb); A 0x41, C 0x43, G 0x47 and T 0x54 differ there,
// and so do a, c, g and t. Two multiply-adds then join the codes of four
// consecutive bytes into one byte, first base highest (4*c0 + c1, then
// 16*(4*c0 + c1) + 4*c2 + c3), and a shuffle gathers those bytes.
__attribute__((target("avx2"))) void pack_avx2(const unsigned char* s, std::size_t n,
                                               const std::uint8_t* codes, std::uint8_t stand_in,
                                               std::uint8_t* out) {
  const char x = static_cast<char>(stand_in);
  const __m256i table = _mm256_setr_epi8(x, 0, x, 1, 3, x, x, 2, x, x, x, x, x, x, x, x,  //
                                         x, 0, x, 1, 3, x, x, 2, x, x, x, x, x, x, x, x);
  const __m256i low_bits = _mm256_set1_epi8(0x0f);
  const __m256i pairs = _mm256_set1_epi16(0x0104);      // bytes 4, 1
  const __m256i quads = _mm256_set1_epi32(0x00010010);  // words 16, 1
  const __m256i gather =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  std::size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + j));
    const __m256i c = _mm256_shuffle_epi8(table, _mm256_and_si256(bytes, low_bits));
    const __m256i joined = _mm256_madd_epi16(_mm256_maddubs_epi16(c, pairs), quads);
    const __m256i packed = _mm256_shuffle_epi8(joined, gather);
    const int lo = _mm_cvtsi128_si32(_mm256_castsi256_si128(packed));
    const int hi = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
    __builtin_memcpy(out + j / 4, &lo, 4);
    __builtin_memcpy(out + j / 4 + 4, &hi, 4);
  }
  // The upper halves of the vector registers are cleared before the code
  // without AVX runs: the compiler leaves them dirty across the tail call,
  // and with them dirty every SSE instruction after it (the reader's line
  // joining, the filter) waits on a merge; that made the whole one-thread
  // run some 20% slower, most of it in the reader.
  _mm256_zeroupper();
  pack_portable(s + j, n - j, codes, out + j / 4);
}
#endif

}  // namespace

void set_pack_kernel(PackKernel kernel) { g_kernel = kernel; }

const char* pack_kernel_name() {
#ifdef ORTANIK_PACK_X86
  if (g_kernel == PackKernel::automatic && cpu_has_avx2()) return "avx2";
#endif
  return "portable";
}

void pack_bases(const unsigned char* s, std::size_t n,
                const std::array<std::uint8_t, 256>& byte_codes, std::uint8_t stand_in,
                std::uint8_t* out) {
#ifdef ORTANIK_PACK_X86
  if (g_kernel == PackKernel::automatic && cpu_has_avx2())
    return pack_avx2(s, n, byte_codes.data(), stand_in, out);
#else
  (void)stand_in;
#endif
  pack_portable(s, n, byte_codes.data(), out);
}
