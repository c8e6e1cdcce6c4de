#include "format/checksum.h"

#if defined(__SSE2__)
#include <immintrin.h>
#else
#include <zlib.h>
#endif

namespace vesk {

namespace {

constexpr uint32_t kBase = 65521;
// The most bytes after which both sums still fit in 32 bits, all bytes 0xFF and the sums just
// under kBase at the start: 5552, rounded down to whole 32-byte steps.
constexpr size_t kBlock = 5552 / 32 * 32;

#if defined(__SSE2__)
uint32_t Sum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Adds `steps` 16-byte steps to the sums. A byte's weight in s2 is how many bytes, itself
// included, follow it up to the block's end: within a step 16 down to 1, and 16 for every step
// that follows, which `s1_before_steps` (each step's s1 before it) counts.
void AddSteps(const uint8_t* p, size_t steps, uint32_t* s1, uint32_t* s2) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i bytes_sum = zero;        // s1's growth, in the two 64-bit halves
  __m128i s1_before_steps = zero;  // the sum of bytes_sum before each step
  __m128i weighted = zero;         // each step's bytes by their weights, in four lanes
  for (size_t i = 0; i < steps; ++i, p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    s1_before_steps = _mm_add_epi32(s1_before_steps, bytes_sum);
    bytes_sum = _mm_add_epi32(bytes_sum, _mm_sad_epu8(v, zero));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights_lo));
    weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights_hi));
  }
  *s2 += *s1 * static_cast<uint32_t>(16 * steps) + (Sum32(s1_before_steps) << 4) + Sum32(weighted);
  *s1 += Sum32(bytes_sum);
}

__attribute__((target("avx2"))) uint32_t Sum32(__m256i v) {
  return Sum32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// The same in 32-byte steps, for processors with AVX2.
__attribute__((target("avx2"))) void AddWideSteps(const uint8_t* p, size_t steps, uint32_t* s1,
                                                  uint32_t* s2) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights =
      _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i bytes_sum = zero;
  __m256i s1_before_steps = zero;
  __m256i weighted = zero;
  for (size_t i = 0; i < steps; ++i, p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    s1_before_steps = _mm256_add_epi32(s1_before_steps, bytes_sum);
    bytes_sum = _mm256_add_epi32(bytes_sum, _mm256_sad_epu8(v, zero));
    weighted =
        _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
  }
  *s2 += *s1 * static_cast<uint32_t>(32 * steps) + (Sum32(s1_before_steps) << 5) + Sum32(weighted);
  *s1 += Sum32(bytes_sum);
}

using AddStepsFunction = void (*)(const uint8_t*, size_t, uint32_t*, uint32_t*);

void AddPairsOfNarrowSteps(const uint8_t* p, size_t pairs, uint32_t* s1, uint32_t* s2) {
  AddSteps(p, pairs * 2, s1, s2);
}
#endif

// Adler-32 over `data`, whole 32-byte steps made by `add_pairs`.
template <typename AddPairs>
uint32_t Checksum(uint32_t sum, const uint8_t* data, size_t size, AddPairs add_pairs) {
#if defined(__SSE2__)
  uint32_t s1 = sum & 0xFFFF;
  uint32_t s2 = sum >> 16;
  while (size >= 32) {
    const size_t block = size < kBlock ? size / 32 * 32 : kBlock;
    add_pairs(data, block / 32, &s1, &s2);
    data += block;
    size -= block;
    s1 %= kBase;
    s2 %= kBase;
  }
  if (size >= 16) {
    AddSteps(data, 1, &s1, &s2);
    data += 16;
    size -= 16;
  }
  for (size_t i = 0; i < size; ++i) {
    s1 += data[i];
    s2 += s1;
  }
  return (s2 % kBase) << 16 | (s1 % kBase);
#else
  (void)add_pairs;
  return static_cast<uint32_t>(adler32_z(sum, data, size));
#endif
}

}  // namespace

uint32_t ChecksumFromZero(uint32_t sum, const uint8_t* data, size_t size) {
#if defined(__SSE2__)
  static const AddStepsFunction add_pairs =
      __builtin_cpu_supports("avx2") ? AddWideSteps : AddPairsOfNarrowSteps;
#else
  const int add_pairs = 0;
#endif
  return Checksum(sum, data, size, add_pairs);
}

uint32_t ChecksumFromZeroIn16ByteSteps(uint32_t sum, const uint8_t* data, size_t size) {
#if defined(__SSE2__)
  return Checksum(sum, data, size, AddPairsOfNarrowSteps);
#else
  return Checksum(sum, data, size, 0);
#endif
}

}  // namespace vesk
