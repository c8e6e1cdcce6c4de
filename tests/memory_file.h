// A File held in memory, for tests of the writers: it records what was written where and can
// be told to fail once a number of bytes has been written.
#ifndef VESK_TESTS_MEMORY_FILE_H_
#define VESK_TESTS_MEMORY_FILE_H_

#include <algorithm>
#include <cstring>
#include <string>

#include "platform.h"

namespace vesk::test {

class MemoryFile : public File {
 public:
  std::string bytes;
  uint64_t position = 0;
  uint64_t write_limit = UINT64_MAX;  // total bytes that may be written before writes fail
  uint64_t written = 0;
  int writes = 0;

  bool GetSize(uint64_t* size, std::string*) override {
    *size = bytes.size();
    return true;
  }
  bool GetPosition(uint64_t* at, std::string*) override {
    *at = position;
    return true;
  }
  bool SeekToStart(std::string*) override {
    position = 0;
    return true;
  }
  bool Read(void* buffer, uint32_t size, uint32_t* count, std::string*) override {
    const uint64_t left = position < bytes.size() ? bytes.size() - position : 0;
    *count = static_cast<uint32_t>(std::min<uint64_t>(size, left));
    std::memcpy(buffer, bytes.data() + position, *count);
    position += *count;
    return true;
  }
  bool Write(const void* data, uint32_t size, std::string* err) override {
    ++writes;
    if (written + size > write_limit) {
      *err = "File too large";
      return false;
    }
    if (bytes.size() < position + size) bytes.resize(position + size);
    std::memcpy(bytes.data() + position, data, size);
    position += size;
    written += size;
    return true;
  }
  bool Truncate(uint64_t length, std::string*) override {
    bytes.resize(length);
    position = length;
    return true;
  }
  std::unique_ptr<MappedView> MapReadOnly(uint64_t) override { return nullptr; }
};

}  // namespace vesk::test

#endif  // VESK_TESTS_MEMORY_FILE_H_
