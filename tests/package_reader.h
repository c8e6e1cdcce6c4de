// Reads a package back, independently of the writer, for the tests.
#ifndef VESK_TESTS_PACKAGE_READER_H_
#define VESK_TESTS_PACKAGE_READER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::test {

struct ReadHeader {
  uint32_t magic = 0, version = 0, header_size = 0, reserved0 = 0;
  uint64_t index_offset = 0;
  uint32_t entry_count = 0, index_size = 0, index_stored_size = 0, reserved1 = 0;
};

struct ReadEntry {
  uint64_t size = 0, offset = 0, stored_size = 0;
  uint16_t compressed = 0, name_length = 0;
  uint32_t checksum = 0;
  std::string name;
  std::string data;  // inflated or stored bytes
};

struct ReadPackage {
  ReadHeader header;
  std::string index;          // inflated
  std::string default_topic;  // the 260-byte field
  std::vector<ReadEntry> entries;
};

uint16_t GetLe16(const std::string& bytes, size_t at);
uint32_t GetLe32(const std::string& bytes, size_t at);
uint64_t GetLe64(const std::string& bytes, size_t at);

// Inflates one complete raw deflate stream; false when it is not exactly one.
bool InflateRaw(const std::string& stream, std::string* out);
// Adler-32 with both sums started from 0, computed directly from its definition.
uint32_t ChecksumFromZero(const std::string& bytes);

// Parses a package and checks every rule a reader relies on; an empty string means valid,
// anything else says what is wrong.
std::string ParsePackage(const std::string& bytes, ReadPackage* package);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace vesk::test

#endif  // VESK_TESTS_PACKAGE_READER_H_
