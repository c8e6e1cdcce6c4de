// The package file and the pieces that write it; format/package_layout.h describes the layout.
#ifndef VESK_COMPILER_PACKAGE_FORMAT_H_
#define VESK_COMPILER_PACKAGE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/checksum.h"
#include "format/package_layout.h"

namespace vesk {

class File;

// Status codes in the HRESULT convention: 0 success, negative failure.
using Status = int32_t;
inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusOutOfMemory = static_cast<Status>(0x8007000E);

class PackageHeader {
 public:
  // A new header is provisional: only magic, version and headerSize are set.
  PackageHeader() = default;

  void SetIndexInfo(uint64_t index_offset, uint32_t entry_count, uint32_t index_size,
                    uint32_t index_stored_size);
  // Moves `file` to offset 0 and writes the 40 bytes; the position is 40 afterwards.
  bool WriteHeader(File& file, std::string* err) const;
  // The 40 bytes as they stand in the file.
  void Serialize(uint8_t out[kHeaderSize]) const;

 private:
  uint64_t index_offset_ = 0;
  uint32_t entry_count_ = 0;
  uint32_t index_size_ = 0;
  uint32_t index_stored_size_ = 0;
};

// One packed file, in memory; the index serialises its fields in another order.
struct FileEntry {
  explicit FileEntry(std::string entry_name) : name(std::move(entry_name)) {}

  uint64_t offset = 0;
  uint64_t size = 0;
  uint16_t compressed = 0;
  uint64_t storedSize = 0;
  uint32_t checksum = 0;
  std::string name;
};

// A growable byte array that grows in steps of 64 KiB; bytes past `length` are zero.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { Free(); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // kStatusOutOfMemory leaves the buffer as it was.
  Status Append(const void* bytes, uint32_t count);
  void Free();

  const uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
};

// Every deflate stream in a package: level 9, raw deflate (no zlib header or trailer) with a
// 32 KiB window, memory level 9, the default strategy.
inline constexpr int kDeflateLevel = 9;
inline constexpr int kDeflateWindowBits = -15;
inline constexpr int kDeflateMemoryLevel = 9;

// A one-shot deflate's status from deflate's answer to Z_FINISH (zlib's numbers, the same in
// every zlib): 0 (Z_OK) for a whole stream; Z_BUF_ERROR (-5) when the block filled up before the
// stream was finished, which deflate answers with Z_OK; deflate's own error otherwise.
inline constexpr int BlockStatus(int finish_result) {
  return finish_result == 1 ? 0 : finish_result == 0 ? -5 : finish_result;
}

using BoundFunction = uint32_t (*)(uint32_t n);
using CompressFunction = int (*)(uint8_t* dest, uint32_t* dest_len, const uint8_t* src,
                                 uint32_t src_len);

// Room that CompressBlock gets for n input bytes; 32-bit arithmetic.
uint32_t BlockBound(uint32_t n);

// One-shot raw deflate (level 9, memory level 9, 32 KiB window) of src into dest.
// Returns 0 with *dest_len set to the stream's length, or a negative zlib status with *dest_len
// unchanged; Z_BUF_ERROR means the stream did not fit.
int CompressBlock(uint8_t* dest, uint32_t* dest_len, const uint8_t* src, uint32_t src_len);

// The index's first bytes, before its entries: the tag and the default topic.
void IndexPrologue(const uint8_t default_topic[kTopicFieldSize], uint8_t out[kIndexEntriesAt]);
// A package without entries has no index: nothing is written and both of its lengths are 0.
inline bool HasIndex(size_t entry_count) { return entry_count != 0; }

// The fixed part of entry's IndexEntry; the name's bytes follow it in the index.
void SerializeIndexEntry(const FileEntry& entry, uint8_t out[kIndexEntryFixedSize]);

// Serialises `entries` into an index, compresses it and writes it at the file's current
// position. An empty list writes nothing and reports 0 for both lengths.
bool WriteIndex(const std::vector<FileEntry>& entries, File& file,
                const uint8_t default_topic[kTopicFieldSize], BoundFunction bound,
                CompressFunction compress, uint32_t* index_size, uint32_t* index_stored_size,
                std::string* err);

}  // namespace vesk

#endif  // VESK_COMPILER_PACKAGE_FORMAT_H_
