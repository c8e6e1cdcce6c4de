#include "builder/crc.h"

#include <zlib.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VESK_CRC_X86 1
#include <immintrin.h>
#endif

namespace vesk::build {

namespace {

#if defined(VESK_CRC_X86)
#define VESK_CRC_TARGET __attribute__((target("pclmul,sse4.1")))
// 32-bit Windows keeps its stacks aligned to 4 bytes only, and SSE's memory operands need 16:
// the function that holds the vectors aligns its own frame.
#if defined(__i386__)
#define VESK_CRC_FRAME __attribute__((force_align_arg_pointer))
#else
#define VESK_CRC_FRAME
#endif

// The folding constants of the reflected gzip polynomial (x^(n) mod P for the distances folded
// over, and Barrett's reduction), as in Intel's paper on CRC computation with PCLMULQDQ.
alignas(16) constexpr uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};    // 512 bits on
alignas(16) constexpr uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};    // 128 bits on
alignas(16) constexpr uint64_t kFold64[2] = {0x0163cd6124, 0};              // 64 to 32 bits
alignas(16) constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};  // P and mu

VESK_CRC_TARGET inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// `x` carried 128 or 512 bits on (by `k`) into `next`.
VESK_CRC_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The CRC register (not inverted) over `size` bytes, a multiple of 16 and at least 64.
VESK_CRC_TARGET VESK_CRC_FRAME uint32_t FoldBlocks(uint32_t reg, const uint8_t* p, size_t size) {
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  size -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  for (; size >= 64; p += 64, size -= 64) {
    x1 = Fold(x1, k, Load(p));
    x2 = Fold(x2, k, Load(p + 16));
    x3 = Fold(x3, k, Load(p + 32));
    x4 = Fold(x4, k, Load(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; size >= 16; p += 16, size -= 16) x1 = Fold(x1, k, Load(p));

  // 128 bits to 64, to 32, then Barrett's reduction.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  x1 =
      _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00));
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

#undef VESK_CRC_TARGET
#undef VESK_CRC_FRAME

bool HasCarrylessMultiply() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}
#endif

}  // namespace

uint32_t Crc32Portable(uint32_t crc, const void* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
#if defined(VESK_CRC_X86)
  static const bool fold = HasCarrylessMultiply();
  if (fold && size >= 64) {
    const size_t blocks = size & ~size_t{15};
    crc = ~FoldBlocks(~crc, static_cast<const uint8_t*>(data), blocks);
    data = static_cast<const uint8_t*>(data) + blocks;
    size -= blocks;
  }
#endif
  return Crc32Portable(crc, data, size);
}

}  // namespace vesk::build
