/*
 * Produces the header and the compressed index of a package, with the growable buffer and the
 * one-shot deflate that the index needs. WriteIndex gathers the prologue and one record per entry
 * in a ByteBuffer, compresses them as one block through the functions it is given, and writes the
 * block at the file's current position. The caller must note that position beforehand and hand it,
 * with the returned sizes, to SetIndexInfo. WriteHeader comes last, since it moves the file back
 * to its start.
 */
#include "compiler/package_format.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "compiler/platform.h"
#include "format/byte_order.h"

namespace vesk {

namespace {

using namespace header_field;
using namespace entry_field;

// A failure on the name leaves the fixed part in the buffer, so the caller has to give up the
// whole index.
Status AppendEntry(ByteBuffer& buffer, const FileEntry& entry) {
  uint8_t fixed[kIndexEntryFixedSize];
  SerializeIndexEntry(entry, fixed);
  Status status = buffer.Append(fixed, sizeof fixed);
  if (status != kStatusOk) return status;
  return buffer.Append(entry.name.data(), static_cast<uint32_t>(entry.name.size()));
}

}  // namespace

// BlockStatus spells zlib's codes as bare numbers; this ties them to the constants in zlib.h at
// compile time.
static_assert(BlockStatus(Z_STREAM_END) == Z_OK && BlockStatus(Z_OK) == Z_BUF_ERROR &&
              BlockStatus(Z_MEM_ERROR) == Z_MEM_ERROR);

void IndexPrologue(const uint8_t default_topic[kTopicFieldSize], uint8_t out[kIndexEntriesAt]) {
  std::memcpy(out, kIndexTag, kIndexTagSize);
  std::memcpy(out + kIndexTagSize, default_topic, kTopicFieldSize);
}

void SerializeIndexEntry(const FileEntry& entry, uint8_t out[kIndexEntryFixedSize]) {
  PutLe64(out + kSizeAt, entry.size);
  PutLe64(out + kOffsetAt, entry.offset);
  PutLe64(out + kStoredSizeAt, entry.storedSize);
  PutLe16(out + kCompressedAt, entry.compressed);
  // The cast to 16 bits loses nothing for names that WriteIndex lets through, as these have at
  // most kMaxNameLength bytes.
  PutLe16(out + kNameLengthAt, static_cast<uint16_t>(entry.name.size()));
  PutLe32(out + kChecksumAt, entry.checksum);
}

void PackageHeader::SetIndexInfo(uint64_t index_offset, uint32_t entry_count, uint32_t index_size,
                                 uint32_t index_stored_size) {
  index_offset_ = index_offset;
  entry_count_ = entry_count;
  index_size_ = index_size;
  index_stored_size_ = index_stored_size;
}

void PackageHeader::Serialize(uint8_t out[kHeaderSize]) const {
  PutLe32(out + kMagicAt, kPackageMagic);
  PutLe32(out + kVersionAt, kPackageVersion);
  PutLe32(out + kHeaderSizeAt, kHeaderSize);
  PutLe32(out + kReserved0At, 0);
  PutLe64(out + kIndexOffsetAt, index_offset_);
  PutLe32(out + kEntryCountAt, entry_count_);
  PutLe32(out + kIndexSizeAt, index_size_);
  PutLe32(out + kIndexStoredSizeAt, index_stored_size_);
  PutLe32(out + kReserved1At, 0);
}

bool PackageHeader::WriteHeader(File& file, std::string* err) const {
  uint8_t bytes[kHeaderSize];
  Serialize(bytes);
  return file.SeekToStart(err) && file.Write(bytes, kHeaderSize, err);
}

Status ByteBuffer::Append(const void* bytes, uint32_t count) {
  // Subtracting avoids the 32-bit wrap that length_ + count could have, so the sum in the next
  // test is exact.
  if (count > UINT32_MAX - length_) return kStatusOutOfMemory;
  if (length_ + count > capacity_) {
    // The step depends on count alone: the smallest multiple of 64 KiB above it.
    const uint64_t growth = ((static_cast<uint64_t>(count) >> 16) + 1) << 16;
    // The step is larger than count, so a single step makes enough room even for a full buffer.
    if (growth > UINT32_MAX - capacity_) return kStatusOutOfMemory;
    const uint32_t new_capacity = capacity_ + static_cast<uint32_t>(growth);
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, new_capacity));
    // A failed realloc leaves the old block alone, and data_ still points to it.
    if (grown == nullptr) return kStatusOutOfMemory;
    std::memset(grown + capacity_, 0, new_capacity - capacity_);
    data_ = grown;
    capacity_ = new_capacity;
  }
  // memcpy must not get a null pointer, even for 0 bytes.
  if (count != 0) std::memcpy(data_ + length_, bytes, count);
  length_ += count;
  return kStatusOk;
}

void ByteBuffer::Free() {
  std::free(data_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

// For n = 65536 the margin is 16 + 4 + 11 = 31, which gives 65567.
uint32_t BlockBound(uint32_t n) { return n + (n >> 12) + (n >> 14) + 11; }

int CompressBlock(uint8_t* dest, uint32_t* dest_len, const uint8_t* src, uint32_t src_len) {
  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(src);
  stream.avail_in = src_len;
  stream.next_out = dest;
  stream.avail_out = *dest_len;
  int result = deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, kDeflateWindowBits,
                            kDeflateMemoryLevel, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) return result;
  // The whole input and all the room are there from the start, so this one call decides: any
  // answer but Z_STREAM_END means failure.
  result = deflate(&stream, Z_FINISH);
  if (result == Z_STREAM_END) {
    *dest_len = static_cast<uint32_t>(stream.total_out);
    return deflateEnd(&stream);
  }
  // The answer is dropped because deflateEnd reports an error of its own for a stream cut short,
  // which would hide the real cause.
  deflateEnd(&stream);
  return BlockStatus(result);
}

bool WriteIndex(const std::vector<FileEntry>& entries, File& file,
                const uint8_t default_topic[kTopicFieldSize], BoundFunction bound,
                CompressFunction compress, uint32_t* index_size, uint32_t* index_stored_size,
                std::string* err) {
  ByteBuffer index;
  uint8_t prologue[kIndexEntriesAt];
  IndexPrologue(default_topic, prologue);
  if (index.Append(prologue, kIndexEntriesAt) != kStatusOk) {
    *err = "out of memory";
    return false;
  }
  if (!HasIndex(entries.size())) {
    *index_size = 0;
    *index_stored_size = 0;
    return true;
  }
  for (const FileEntry& entry : entries) {
    // The format holds names of 1 to 259 bytes; the builder never lets others through.
    if (entry.name.empty() || entry.name.size() > kMaxNameLength) {
      *err = "entry name of " + std::to_string(entry.name.size()) + " bytes: " + entry.name;
      return false;
    }
    if (AppendEntry(index, entry) != kStatusOk) {
      *err = "out of memory";
      return false;
    }
  }
  *index_size = index.length();

  // Goes into compress as the block's capacity and comes back as the stream's length.
  uint32_t room = bound(index.length());
  std::unique_ptr<uint8_t, decltype(&std::free)> block(static_cast<uint8_t*>(std::malloc(room)),
                                                       &std::free);
  if (block == nullptr) {
    *err = "out of memory";
    return false;
  }
  const int result = compress(block.get(), &room, index.data(), index.length());
  if (result != 0) {
    *err = "index compression failed with status " + std::to_string(result);
    return false;
  }
  // The first touch of the file: a bad name, lack of memory or a failed compression leaves it
  // unchanged.
  if (!file.Write(block.get(), room, err)) return false;
  *index_stored_size = room;
  return true;
}

}  // namespace vesk
