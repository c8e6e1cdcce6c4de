// BLAKE2b (RFC 7693) with a 32-byte digest: the strong hash that tells whether a source's bytes
// are still those of an entry in the previous package.
#ifndef VESK_VESK_BUILD_HASH_H_
#define VESK_VESK_BUILD_HASH_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::build {

inline constexpr size_t kHashSize = 32;
using Hash = std::array<uint8_t, kHashSize>;

class Blake2b {
 public:
  // `digest_size` 1 to 64 bytes; the tests use 64 to check the published vectors.
  explicit Blake2b(size_t digest_size = kHashSize);
  void Update(const void* data, size_t length);
  // Writes digest_size bytes to `out`; the object is spent afterwards.
  void Final(uint8_t* out);

 private:
  void Compress(bool last);

  uint64_t h_[8];
  uint64_t t_[2] = {0, 0};  // bytes hashed so far, 128 bits
  uint8_t block_[128];
  size_t filled_ = 0;  // bytes waiting in block_
  size_t digest_size_;
};

Hash HashBytes(const void* data, size_t length);

}  // namespace vesk::build

#endif  // VESK_VESK_BUILD_HASH_H_
