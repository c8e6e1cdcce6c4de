// SHA-256: the strong hash that tells whether a source's bytes are still those of an entry in the
// previous package. Blocks are compressed with the processor's SHA instructions where it has them.
#ifndef VESK_BUILDER_HASH_H_
#define VESK_BUILDER_HASH_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::build {

inline constexpr size_t kHashSize = 32;
using Hash = std::array<uint8_t, kHashSize>;

class Sha256 {
 public:
  enum class Blocks {
    kFastest,   // the SHA instructions where the processor has them
    kPortable,  // plain C++, as on a processor without them (so that its tests run everywhere)
  };

  explicit Sha256(Blocks blocks = Blocks::kFastest);
  void Update(const void* data, size_t length);
  // Writes the kHashSize-byte digest to `out`; the object is spent afterwards.
  void Final(uint8_t out[kHashSize]);

 private:
  // Compresses `count` 64-byte blocks at `data` into `state`.
  using CompressFunction = void (*)(uint32_t state[8], const uint8_t* data, size_t count);

  CompressFunction compress_;
  uint32_t state_[8];
  uint64_t length_ = 0;  // bytes hashed so far
  uint8_t block_[64];
  size_t filled_ = 0;  // bytes waiting in block_
};

Hash HashBytes(const void* data, size_t length);

}  // namespace vesk::build

#endif  // VESK_BUILDER_HASH_H_
