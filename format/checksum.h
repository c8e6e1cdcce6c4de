// The entries' checksum: Adler-32 with both sums started from 0.
#ifndef VESK_FORMAT_CHECKSUM_H_
#define VESK_FORMAT_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace vesk {

// Continues `sum` (0 for a new checksum) over `size` bytes at `data`. Gives what zlib's
// adler32_z gives; several times as fast where SSE2 is there (docs/performance.md), so that
// checking an entry costs little beside inflating it.
uint32_t ChecksumFromZero(uint32_t sum, const uint8_t* data, size_t size);

// The same in 16-byte steps only, as on a processor without AVX2 (so that its tests run
// everywhere).
uint32_t ChecksumFromZeroIn16ByteSteps(uint32_t sum, const uint8_t* data, size_t size);

// The checksum of an entry's `length` bytes, as the writer records it and the reader checks it.
inline uint32_t EntryChecksum(const uint8_t* data, size_t length) {
  return ChecksumFromZero(0, data, length);
}

}  // namespace vesk

#endif  // VESK_FORMAT_CHECKSUM_H_
