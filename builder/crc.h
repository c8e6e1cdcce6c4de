// CRC-32 (zlib's: the gzip polynomial, reflected), for the build cache's checks of copied data.
// Folded 64 bytes at a time with the processor's carry-less multiplication where it has it
// (several times the speed of zlib's tables, which take the rest and serve other processors).
#ifndef VESK_BUILDER_CRC_H_
#define VESK_BUILDER_CRC_H_

#include <cstddef>
#include <cstdint>

namespace vesk::build {

// crc32_z's value: `crc` is the CRC-32 of the bytes before.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);
// The same through zlib's tables alone (tests compare the two).
uint32_t Crc32Portable(uint32_t crc, const void* data, size_t size);

}  // namespace vesk::build

#endif  // VESK_BUILDER_CRC_H_
