// The checksum against zlib's Adler-32, where the sums come closest to overflowing: all bytes
// 0xFF, lengths around the block and step sizes, and sums started just under the modulus.
#include "format/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace vesk {
namespace {

uint32_t Zlib(uint32_t sum, const std::vector<uint8_t>& bytes, size_t size) {
  return static_cast<uint32_t>(adler32_z(sum, bytes.data(), size));
}

TEST(Checksum, GivesZlibsAdler32) {
  std::vector<uint8_t> ones(70000, 0xFF);
  std::vector<uint8_t> noise(70000);
  std::mt19937 random(7);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  // Each start packs s2 above s1. 0xFFF0 is 65520, one under the modulus, the largest either sum
  // can be once reduced.
  const uint32_t starts[] = {0, 1, 0xFFF0FFF0, 65520u << 16 | 65520u};
  // A block is 5552 / 32 * 32 = 5536 bytes. So 5552 is one block and a 16-byte step, 5553 adds a
  // single byte, 11072 is two whole blocks, and 31 takes one 16-byte step and 15 single bytes.
  const size_t sizes[] = {0, 1, 15, 16, 17, 31, 5535, 5536, 5537, 5552, 5553, 11072, 65536, 70000};
  for (const std::vector<uint8_t>* bytes : {&ones, &noise}) {
    for (const uint32_t start : starts) {
      for (const size_t size : sizes) {
        const uint32_t want = Zlib(start, *bytes, size);
        EXPECT_EQ(ChecksumFromZero(start, bytes->data(), size), want)
            << "start " << start << ", " << size << (bytes == &ones ? " bytes 0xFF" : " bytes");
        EXPECT_EQ(ChecksumFromZeroIn16ByteSteps(start, bytes->data(), size), want)
            << "16-byte steps, start " << start << ", " << size;
      }
    }
  }
}

TEST(Checksum, ContinuesAcrossPiecesOfAnyLength) {
  std::vector<uint8_t> bytes(100000);
  std::mt19937 random(11);
  // About a quarter of the bytes are forced to 0xFF, and the fixed seed makes a failure repeat.
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() % 4 == 0 ? 0xFF : random());
  uint32_t sum = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    // From 0 to 8999 bytes, so a piece may be empty, which must leave the sum as it was, or run
    // past one 5536-byte block.
    const size_t piece = std::min<size_t>(random() % 9000, bytes.size() - done);
    sum = ChecksumFromZero(sum, bytes.data() + done, piece);
    done += piece;
  }
  EXPECT_EQ(sum, Zlib(0, bytes, bytes.size()));
}

}  // namespace
}  // namespace vesk
