/*
 * Checks the header, index, buffer, checksum and deflate pieces one at a time, largely against
 * exact bytes and sizes. The index tests that read data back share one path: WriteIndex fills a
 * MemoryFile, InflateRaw undoes the compression, and fields are compared at fixed offsets. The
 * inflated index holds 8 tag bytes and 260 topic bytes, then from 268 on a record of 32 bytes plus
 * the name for each entry. Failures come from a write limit on the file or from a compression
 * function that refuses.
 */
#include "compiler/package_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/fake_platform.h"
#include "tests/package_reader.h"

namespace vesk {
namespace {

using test::GetLe16;
using test::GetLe32;
using test::GetLe64;
using test::MemoryFile;

// Bytes 0x0A and 0xFF give "0A FF". The loop variable is unsigned so that bytes from 0x80 up shift
// to an index of 8 to 15, not to a negative one.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// text may have at most kTopicFieldSize bytes, or one fewer if the field is to end with a zero.
void TopicField(const char* text, uint8_t out[kTopicFieldSize]) {
  std::memset(out, 0, kTopicFieldSize);
  std::memcpy(out, text, std::strlen(text));
}

TEST(BlockBoundTest, AddsTheFixedMargin) {
  const struct {
    uint32_t n, bound;
  } cases[] = {
      {0, 11}, {3, 14}, {4096, 4108}, {65536, 65567}, {1u << 20, (1u << 20) + 256 + 64 + 11}};
  // 1 << 20 gains 256 from the shift by 12, 64 from the shift by 14 and the fixed 11; below 4096
  // just the 11 remains.
  for (const auto& c : cases) EXPECT_EQ(BlockBound(c.n), c.bound) << c.n;
  // 32-bit arithmetic: the margin wraps near 4 GiB instead of widening.
  EXPECT_EQ(BlockBound(UINT32_MAX), UINT32_MAX + (UINT32_MAX >> 12) + (UINT32_MAX >> 14) + 11u);
}

TEST(EntryChecksumTest, StartsBothSumsFromZero) {
  const auto* abc = reinterpret_cast<const uint8_t*>("abc");
  // The low half is 97 + 98 + 99 = 294 = 0x126; the high half adds up the running sums, 97 + 195 +
  // 294 = 586 = 0x24A. Standard Adler-32 starts its low sum at 1 and would give 0x024D0127.
  EXPECT_EQ(EntryChecksum(abc, 3), 0x024A0126u);
  EXPECT_EQ(EntryChecksum(abc, 0), 0u);
  // Long enough for the sums to wrap many times.
  std::string data(200000, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  EXPECT_EQ(EntryChecksum(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
            test::ChecksumFromZero(data));
}

TEST(ByteBufferTest, GrowsInStepsThatDependOnTheCountAlone) {
  ByteBuffer buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  std::string eight(8, 'x');
  ASSERT_EQ(buffer.Append(eight.data(), 8), kStatusOk);
  EXPECT_EQ(buffer.capacity(), 65536u);
  EXPECT_EQ(buffer.length(), 8u);
  for (uint32_t i = 8; i < buffer.capacity(); ++i) ASSERT_EQ(buffer.data()[i], 0) << i;

  std::string big(65536, 'y');
  // 8 + 65536 = 65544 does not fit in 65536, so the buffer grows. The step for a count of 65536 is
  // 131072, and 65536 + 131072 = 196608.
  ASSERT_EQ(buffer.Append(big.data(), 65536), kStatusOk);
  EXPECT_EQ(buffer.capacity(), 196608u);
  EXPECT_EQ(buffer.length(), 65544u);
  // Nine bytes cover the seam: the eight old ones survived the growth and the new ones start right
  // after them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 9), "xxxxxxxxy");
  EXPECT_EQ(buffer.data()[65544], 0);

  // Fits in what is left: no growth.
  ASSERT_EQ(buffer.Append(big.data(), 1000), kStatusOk);
  EXPECT_EQ(buffer.capacity(), 196608u);

  buffer.Free();
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(buffer.length(), 0u);
}

TEST(CompressBlockTest, MakesOneRawDeflateStream) {
  std::string text;
  // The lines repeat after 17, so the text compresses well, as the check that length is below n
  // requires.
  for (int i = 0; i < 2000; ++i) text += "<p>line " + std::to_string(i % 17) + "</p>\n";
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<uint32_t>(text.size());
  std::string block(BlockBound(n), '\0');
  uint32_t length = BlockBound(n);
  ASSERT_EQ(CompressBlock(reinterpret_cast<uint8_t*>(block.data()), &length, src, n), 0);
  ASSERT_LT(length, n);
  std::string inflated;
  ASSERT_TRUE(test::InflateRaw(block.substr(0, length), &inflated));
  EXPECT_EQ(inflated, text);

  // Too little room: Z_BUF_ERROR and the length untouched.
  uint32_t small = 10;
  EXPECT_EQ(CompressBlock(reinterpret_cast<uint8_t*>(block.data()), &small, src, n), -5);
  EXPECT_EQ(small, 10u);
}

TEST(CompressBlockTest, EmptyInputIsAValidStream) {
  // 11 is BlockBound(0), the room that an empty input gets.
  uint8_t block[11];
  uint32_t length = sizeof block;
  ASSERT_EQ(CompressBlock(block, &length, nullptr, 0), 0);
  // Not empty at first, so that an InflateRaw that left it alone would be noticed.
  std::string inflated = "x";
  EXPECT_TRUE(test::InflateRaw(std::string(reinterpret_cast<char*>(block), length), &inflated));
  EXPECT_EQ(inflated, "");
}

TEST(PackageHeaderTest, ProvisionalAndFinalBytes) {
  PackageHeader header;
  uint8_t bytes[kHeaderSize];
  header.Serialize(bytes);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(bytes), 16)),
            "50 47 43 46 04 00 01 00 28 00 00 00 00 00 00 00");
  for (size_t i = 16; i < kHeaderSize; ++i) EXPECT_EQ(bytes[i], 0) << i;

  // The bytes all differ, so a swapped field or a wrong byte order shows up in the reads below.
  header.SetIndexInfo(0x0102030405060708ull, 0x11223344, 0x55667788, 0x99AABBCC);
  MemoryFile file;
  file.bytes = std::string(100, 'z');
  // With the position at the end, WriteHeader has to seek first; otherwise the file would grow to
  // 140 bytes.
  file.position = 100;
  std::string err;
  ASSERT_TRUE(header.WriteHeader(file, &err));
  EXPECT_EQ(file.position, 40u);
  EXPECT_EQ(file.bytes.size(), 100u);  // rewritten in place
  EXPECT_EQ(GetLe64(file.bytes, 16), 0x0102030405060708ull);
  EXPECT_EQ(GetLe32(file.bytes, 24), 0x11223344u);
  EXPECT_EQ(GetLe32(file.bytes, 28), 0x55667788u);
  EXPECT_EQ(GetLe32(file.bytes, 32), 0x99AABBCCu);
  EXPECT_EQ(GetLe32(file.bytes, 36), 0u);

  file.faults.write_limit = 0;
  EXPECT_FALSE(header.WriteHeader(file, &err));
}

TEST(WriteIndexTest, WorkedExampleByteForByte) {
  FileEntry entry("a.txt");
  entry.size = 3;
  entry.offset = 40;
  entry.storedSize = 3;
  uint8_t topic[kTopicFieldSize];
  TopicField("default.htm", topic);
  MemoryFile file;
  uint32_t size = 0, stored = 0;
  std::string err;
  ASSERT_TRUE(WriteIndex({entry}, file, topic, BlockBound, CompressBlock, &size, &stored, &err));
  // 268 bytes before the entries, 32 for the fixed part and 5 for the name.
  EXPECT_EQ(size, 305u);
  EXPECT_EQ(stored, file.bytes.size());
  EXPECT_EQ(file.writes(), 1);
  std::string index;
  ASSERT_TRUE(test::InflateRaw(file.bytes, &index));
  ASSERT_EQ(index.size(), 305u);
  EXPECT_EQ(index.substr(0, 8), std::string("[FILES]\0", 8));
  EXPECT_EQ(index.substr(8, 260), std::string("default.htm") + std::string(249, '\0'));
  // In order: size 3, offset 0x28 = 40 and stored size 3 in 8 bytes each, compressed 0 and name
  // length 5 in 2 bytes each, checksum 0 in 4 bytes, then the name.
  EXPECT_EQ(Hex(index.substr(268)),
            "03 00 00 00 00 00 00 00 28 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 "
            "00 00 05 00 00 00 00 00 61 2E 74 78 74");
}

TEST(WriteIndexTest, SerialisesFieldsInIndexOrder) {
  std::vector<FileEntry> entries;
  size_t names = 0;
  for (int i = 0; i < 17; ++i) {
    FileEntry e(std::string(i < 16 ? 22 : 34, static_cast<char>('a' + i)));
    e.offset = 40 + i;
    // Needs more than 32 bits, so a size cut to 32 bits would fail the comparison.
    e.size = 0x1000000000ull + i;
    e.storedSize = 7 + i;
    e.compressed = i % 2;
    e.checksum = 0xDEAD0000u + i;
    names += e.name.size();
    entries.push_back(e);
  }
  ASSERT_EQ(names, 386u);
  uint8_t topic[kTopicFieldSize];
  TopicField("", topic);
  MemoryFile file;
  uint32_t size = 0, stored = 0;
  std::string err;
  ASSERT_TRUE(WriteIndex(entries, file, topic, BlockBound, CompressBlock, &size, &stored, &err));
  // 268 + 17 * 32 + 386 = 1198, where the names make up 16 * 22 + 34 = 386.
  EXPECT_EQ(size, 1198u);
  std::string index;
  ASSERT_TRUE(test::InflateRaw(file.bytes, &index));
  EXPECT_EQ(index.substr(8, 260), std::string(260, '\0'));
  size_t at = 268;
  for (const FileEntry& e : entries) {
    EXPECT_EQ(GetLe64(index, at), e.size);
    EXPECT_EQ(GetLe64(index, at + 8), e.offset);
    EXPECT_EQ(GetLe64(index, at + 16), e.storedSize);
    EXPECT_EQ(GetLe16(index, at + 24), e.compressed);
    EXPECT_EQ(GetLe16(index, at + 26), e.name.size());
    EXPECT_EQ(GetLe32(index, at + 28), e.checksum);
    EXPECT_EQ(index.substr(at + 32, e.name.size()), e.name);
    at += 32 + e.name.size();
  }
  // The walk must end exactly at the index's end, so nothing follows the last name.
  EXPECT_EQ(at, index.size());
}

TEST(WriteIndexTest, EmptyListWritesNothing) {
  uint8_t topic[kTopicFieldSize];
  TopicField("x", topic);
  MemoryFile file;
  // Nonzero at first, so the zeros expected below must come from WriteIndex.
  uint32_t size = 9, stored = 9;
  std::string err;
  ASSERT_TRUE(WriteIndex({}, file, topic, BlockBound, CompressBlock, &size, &stored, &err));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(file.writes(), 0);
}

TEST(WriteIndexTest, NameLengthsAtTheLimits) {
  uint8_t topic[kTopicFieldSize];
  // 259 characters leave one zero byte in the 260-byte field, at 8 + 259.
  TopicField(std::string(259, 't').c_str(), topic);
  uint32_t size = 0, stored = 0;
  std::string err;
  MemoryFile file;
  ASSERT_TRUE(WriteIndex({FileEntry(std::string(259, 'n'))}, file, topic, BlockBound, CompressBlock,
                         &size, &stored, &err));
  std::string index;
  ASSERT_TRUE(test::InflateRaw(file.bytes, &index));
  EXPECT_EQ(index[8 + 258], 't');
  EXPECT_EQ(index[8 + 259], '\0');
  EXPECT_EQ(GetLe16(index, 268 + 26), 259);
  EXPECT_EQ(index.substr(300), std::string(259, 'n'));

  // The format has no room for longer names, nor for empty ones.
  for (size_t length : {size_t{0}, size_t{260}, size_t{70000}}) {
    // A length of 70000 would wrap to 4464 in the 16-bit field, so the refusal has to look at the
    // full size.
    MemoryFile refused;
    EXPECT_FALSE(WriteIndex({FileEntry(std::string(length, 'n'))}, refused, topic, BlockBound,
                            CompressBlock, &size, &stored, &err))
        << length;
    EXPECT_EQ(refused.writes(), 0);
  }
}

int FailingCompress(uint8_t*, uint32_t*, const uint8_t*, uint32_t) { return -4; }

TEST(WriteIndexTest, FailuresWriteNothingOrReportTheWrite) {
  uint8_t topic[kTopicFieldSize];
  TopicField("default.htm", topic);
  const std::vector<FileEntry> entries = {FileEntry("a.htm")};
  std::string err;

  MemoryFile compress_fails;
  // 77 is a marker: a failed WriteIndex must leave the stored size alone.
  uint32_t size = 0, stored = 77;
  EXPECT_FALSE(WriteIndex(entries, compress_fails, topic, BlockBound, FailingCompress, &size,
                          &stored, &err));
  EXPECT_EQ(compress_fails.writes(), 0);
  EXPECT_EQ(size, 305u);  // set before the compression
  EXPECT_EQ(stored, 77u);

  MemoryFile write_fails;
  // The compressed index is longer than 3 bytes, so the write fails and its message arrives
  // through err.
  write_fails.faults.write_limit = 3;
  EXPECT_FALSE(
      WriteIndex(entries, write_fails, topic, BlockBound, CompressBlock, &size, &stored, &err));
  EXPECT_EQ(stored, 77u);
  EXPECT_EQ(err, "File too large");
}

}  // namespace
}  // namespace vesk
