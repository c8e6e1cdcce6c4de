#include "builder/hash.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VESK_SHA256_X86 1
#include <immintrin.h>
#if defined(__clang__)
#include <cpuid.h>
#endif
#endif

namespace vesk::build {

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

alignas(16) constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t LoadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One round. Instead of moving every word down one place, the next round names them one place
// further on: `h` becomes the new a and `d` the new e.
#define VESK_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                         \
  do {                                                                                       \
    h += (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + kK[i] + w[(i)&15]; \
    d += h;                                                                                  \
    h += (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));               \
  } while (false)

// The message schedule is kept sixteen words deep: word i overwrites word i - 16.
void CompressPortable(uint32_t* state, const uint8_t* data, size_t count) {
  for (; count > 0; --count, data += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i += 8) {
      if (i >= 16) {
        for (int j = i; j < i + 8; ++j) {
          const uint32_t w15 = w[(j + 1) & 15];
          const uint32_t w2 = w[(j + 14) & 15];
          w[j & 15] += (Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3)) + w[(j + 9) & 15] +
                       (Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10));
        }
      }
      VESK_SHA256_ROUND(a, b, c, d, e, f, g, h, i + 0);
      VESK_SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
      VESK_SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
      VESK_SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
      VESK_SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
      VESK_SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
      VESK_SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
      VESK_SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef VESK_SHA256_ROUND

#if defined(VESK_SHA256_X86)
#define VESK_SHA_TARGET __attribute__((target("sha,sse4.1")))
// 32-bit Windows keeps its stacks aligned to 4 bytes only, and SSE's memory operands need 16:
// the function that holds the vectors aligns its own frame.
#if defined(__i386__)
#define VESK_SHA_FRAME __attribute__((force_align_arg_pointer))
#else
#define VESK_SHA_FRAME
#endif

// Four rounds with the message words `w` of rounds i to i + 3. The round instruction takes the
// state as A, B, E, F and C, D, G, H, each from the high lane down, makes two rounds and gives
// the new A, B, E, F; the old one is then the new C, D, G, H.
VESK_SHA_TARGET inline void FourRounds(__m128i* abef, __m128i* cdgh, __m128i w, int i) {
  const __m128i wk = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kK + i)));
  *cdgh = _mm_sha256rnds2_epu32(*cdgh, *abef, wk);
  *abef = _mm_sha256rnds2_epu32(*abef, *cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// Message words i to i + 3 from words i - 16 to i - 1, four to a register.
VESK_SHA_TARGET inline __m128i NextWords(__m128i w16, __m128i w12, __m128i w8, __m128i w4) {
  const __m128i partial = _mm_sha256msg1_epu32(w16, w12);  // w[i-16] + sigma0(w[i-15])
  const __m128i w7 = _mm_alignr_epi8(w4, w8, 4);
  return _mm_sha256msg2_epu32(_mm_add_epi32(partial, w7), w4);
}

VESK_SHA_TARGET VESK_SHA_FRAME void CompressWithShaExtensions(uint32_t* state, const uint8_t* data,
                                                              size_t count) {
  const __m128i byte_swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  // Lanes low to high: a b c d and e f g h, rearranged to f e b a and h g d c.
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
  __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
  for (; count > 0; --count, data += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    const auto* in = reinterpret_cast<const __m128i*>(data);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in), byte_swap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byte_swap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byte_swap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byte_swap);
    FourRounds(&abef, &cdgh, w0, 0);
    FourRounds(&abef, &cdgh, w1, 4);
    FourRounds(&abef, &cdgh, w2, 8);
    FourRounds(&abef, &cdgh, w3, 12);
    for (int i = 16; i < 64; i += 16) {
      w0 = NextWords(w0, w1, w2, w3);
      FourRounds(&abef, &cdgh, w0, i);
      w1 = NextWords(w1, w2, w3, w0);
      FourRounds(&abef, &cdgh, w1, i + 4);
      w2 = NextWords(w2, w3, w0, w1);
      FourRounds(&abef, &cdgh, w2, i + 8);
      w3 = NextWords(w3, w0, w1, w2);
      FourRounds(&abef, &cdgh, w3, i + 12);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  const __m128i abef_up = _mm_shuffle_epi32(abef, 0x1B);  // a b e f
  const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);     // g h c d
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(abef_up, ghcd, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(ghcd, abef_up, 8));
}

#undef VESK_SHA_TARGET
#undef VESK_SHA_FRAME

bool HasShaExtensions() {
#if defined(__clang__)
  // Not every clang's __builtin_cpu_supports knows "sha": CPUID leaf 7 tells.
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __builtin_cpu_supports("sse4.1") && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) &&
         (ebx & bit_SHA) != 0;
#else
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
#endif
}
#endif

}  // namespace

Sha256::Sha256(Blocks blocks) {
#if defined(VESK_SHA256_X86)
  static const CompressFunction fastest =
      HasShaExtensions() ? CompressWithShaExtensions : CompressPortable;
#else
  static const CompressFunction fastest = CompressPortable;
#endif
  compress_ = blocks == Blocks::kPortable ? CompressPortable : fastest;
  std::memcpy(state_, kInitial, sizeof state_);
}

void Sha256::Update(const void* data, size_t length) {
  if (length == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  length_ += length;
  if (filled_ > 0) {
    const size_t take = length < sizeof block_ - filled_ ? length : sizeof block_ - filled_;
    std::memcpy(block_ + filled_, in, take);
    filled_ += take;
    in += take;
    length -= take;
    if (filled_ < sizeof block_) return;
    compress_(state_, block_, 1);
    filled_ = 0;
  }
  // Whole blocks of the input are compressed where they lie; only a tail waits in block_.
  const size_t blocks = length / sizeof block_;
  if (blocks > 0) {
    compress_(state_, in, blocks);
    in += blocks * sizeof block_;
    length -= blocks * sizeof block_;
  }
  if (length > 0) std::memcpy(block_, in, length);
  filled_ = length;
}

void Sha256::Final(uint8_t out[kHashSize]) {
  // Padding: a 1 bit, zeros up to 8 bytes short of a block's end, the message's length in bits.
  const uint64_t bits = length_ * 8;
  block_[filled_++] = 0x80;
  if (filled_ > sizeof block_ - 8) {
    std::memset(block_ + filled_, 0, sizeof block_ - filled_);
    compress_(state_, block_, 1);
    filled_ = 0;
  }
  std::memset(block_ + filled_, 0, sizeof block_ - 8 - filled_);
  StoreBe32(block_ + 56, static_cast<uint32_t>(bits >> 32));
  StoreBe32(block_ + 60, static_cast<uint32_t>(bits));
  compress_(state_, block_, 1);
  for (int i = 0; i < 8; ++i) StoreBe32(out + 4 * i, state_[i]);
}

Hash HashBytes(const void* data, size_t length) {
  if (length == 0 && data != nullptr) {  // every empty source: one compression, made once
    static const Hash empty = HashBytes(nullptr, 0);
    return empty;
  }
  Sha256 hasher;
  hasher.Update(data, length);
  Hash hash;
  hasher.Final(hash.data());
  return hash;
}

}  // namespace vesk::build
