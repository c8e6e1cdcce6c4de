/*
 * Computes BLAKE2b digests over input that may arrive in pieces. Update gathers bytes into a
 * 128-byte block and passes a full one to Compress when more input follows; Final pads the rest
 * with zeros, compresses it with the last-block flag and copies the digest out of the state words.
 * HashBytes runs that sequence for data already in memory.
 */
#include "build_hash.h"

#include <cstring>

namespace vesk::build {

namespace {

constexpr uint64_t kIv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                             0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                             0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// BLAKE2b runs twelve rounds over ten message orders, so the last two rows repeat the first two.
constexpr uint8_t kSigma[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

// `n` must lie in 1 to 63: with 0 the left shift would be by 64, which C++ leaves undefined.
uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Builds the word from the highest byte down, so it is little-endian on any host: 01 02 and six
// zeros give 0x0201.
uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Mix(uint64_t* v, int a, int b, int c, int d, uint64_t x, uint64_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = Rotr(v[d] ^ v[a], 32);
  v[c] = v[c] + v[d];
  v[b] = Rotr(v[b] ^ v[c], 24);
  v[a] = v[a] + v[b] + y;
  v[d] = Rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = Rotr(v[b] ^ v[c], 63);
}

}  // namespace

Blake2b::Blake2b(size_t digest_size) : digest_size_(digest_size) {
  std::memcpy(h_, kIv, sizeof h_);
  // Parameter block: digest length, no key, fanout 1, depth 1.
  h_[0] ^= 0x01010000 ^ static_cast<uint64_t>(digest_size);
}

void Blake2b::Compress(bool last) {
  uint64_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = Load64(block_ + 8 * i);
  uint64_t v[16];
  for (int i = 0; i < 8; ++i) {
    v[i] = h_[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= t_[0];
  v[13] ^= t_[1];
  if (last) v[14] = ~v[14];
  for (const uint8_t* s : kSigma) {
    Mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    Mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    Mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    Mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    // The four calls above mix the columns of the 4x4 state, these four its diagonals, which
    // spreads a change across columns.
    Mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    Mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    Mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    Mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

void Blake2b::Update(const void* data, size_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // A full block is compressed only once more input follows: the last one is flagged.
    if (filled_ == sizeof block_) {
      t_[0] += sizeof block_;
      // Unsigned addition wraps, so a sum below the amount just added means a carry into the high
      // word.
      if (t_[0] < sizeof block_) ++t_[1];
      Compress(false);
      filled_ = 0;
    }
    const size_t take = length < sizeof block_ - filled_ ? length : sizeof block_ - filled_;
    std::memcpy(block_ + filled_, in, take);
    filled_ += take;
    in += take;
    length -= take;
  }
}

void Blake2b::Final(uint8_t* out) {
  // The waiting bytes are counted before the padding goes in, so the count covers message bytes
  // alone.
  t_[0] += filled_;
  if (t_[0] < filled_) ++t_[1];
  std::memset(block_ + filled_, 0, sizeof block_ - filled_);
  Compress(true);
  for (size_t i = 0; i < digest_size_; ++i) {
    // Byte 9, for example, is h_[1] >> 8: the words are written out little-endian.
    out[i] = static_cast<uint8_t>(h_[i / 8] >> (8 * (i % 8)));
  }
}

Hash HashBytes(const void* data, size_t length) {
  if (length == 0 && data != nullptr) {  // every empty source: one compression, made once
    // The null pointer makes the inner call skip this branch; otherwise it would re-enter the
    // initialization of `empty`.
    static const Hash empty = HashBytes(nullptr, 0);
    return empty;
  }
  Blake2b hasher;
  hasher.Update(data, length);
  Hash hash;
  hasher.Final(hash.data());
  return hash;
}

}  // namespace vesk::build
