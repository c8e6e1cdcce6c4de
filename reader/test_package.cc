/*
 * Builds packages and PE images as byte strings in memory and edits them in place. MakePackage
 * lays out the header, then the entries' data, then the deflated index, and MakeImage wraps such a
 * string in a resource tree and returns the offsets a test needs to break it. Index fields lie
 * inside a compressed stream, so SetEntryField goes through RewriteIndex, which inflates, edits,
 * deflates and then corrects the header. Numbers are little-endian, and the Put and Get helpers
 * need an offset whose whole field lies inside the string.
 */
#include "reader/test_package.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "format/byte_order.h"
#include "format/package_layout.h"

namespace vesk::reader::test {

std::string DeflateRaw(const std::string& bytes, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound reads the settings of the initialised stream, so it comes after deflateInit2;
  // with that much room a single Z_FINISH call can complete the stream.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates in 64 KiB pieces, as the final size is not known. A cut or corrupt stream ends the loop
// with another result than Z_STREAM_END: the test is marked failed, but the function still returns
// what it has. Bytes after the stream's end are ignored.
std::string InflateRawOrDie(const std::string& stream) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char chunk[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    result = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

void Put16(std::string* b, size_t at, uint16_t v) {
  PutLe16(reinterpret_cast<uint8_t*>(&(*b)[at]), v);
}
void Put32(std::string* b, size_t at, uint32_t v) {
  PutLe32(reinterpret_cast<uint8_t*>(&(*b)[at]), v);
}
void Put64(std::string* b, size_t at, uint64_t v) {
  PutLe64(reinterpret_cast<uint8_t*>(&(*b)[at]), v);
}
uint32_t Get32(const std::string& b, size_t at) {
  return GetLe32(reinterpret_cast<const uint8_t*>(&b[at]));
}
uint64_t Get64(const std::string& b, size_t at) {
  return GetLe64(reinterpret_cast<const uint8_t*>(&b[at]));
}

namespace {

// Adler-32's two running sums, but with `a` starting at 0 instead of 1, so zlib's usual value
// differs. For "abc", a ends at 294 and b at 586, giving 0x024a0126.
uint32_t ChecksumFromZero(const std::string& bytes) {
  uint32_t a = 0, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// The name follows the fixed part directly, without a terminator, and its length must fit 16 bits.
// The checksum covers the inflated data; a stored entry has 0 there.
std::string IndexRecord(const TestFile& file, uint64_t offset, const std::string& stored,
                        bool compressed) {
  std::string record(kIndexEntryFixedSize, '\0');
  Put64(&record, entry_field::kSizeAt, file.data.size());
  Put64(&record, entry_field::kOffsetAt, offset);
  Put64(&record, entry_field::kStoredSizeAt, stored.size());
  Put16(&record, entry_field::kCompressedAt, compressed ? 1 : 0);
  Put16(&record, entry_field::kNameLengthAt, static_cast<uint16_t>(file.name.size()));
  Put32(&record, entry_field::kChecksumAt, compressed ? ChecksumFromZero(file.data) : 0);
  return record + file.name;
}

}  // namespace

std::string MakePackage(const std::vector<TestFile>& files, const std::string& topic,
                        int index_level) {
  std::string data, index(reinterpret_cast<const char*>(kIndexTag), kIndexTagSize);
  std::string topic_field = topic;
  topic_field.resize(kTopicFieldSize, '\0');
  index += topic_field;
  for (const TestFile& file : files) {
    std::string stored = file.compress ? DeflateRaw(file.data) : file.data;
    // Deflate must win outright: at equal size the plain bytes are kept.
    const bool compressed = file.compress && stored.size() < file.data.size();
    if (!compressed) stored = file.data;
    // Before the data is appended, while data.size() is still this entry's start.
    index += IndexRecord(file, kHeaderSize + data.size(), stored, compressed);
    data += stored;
  }
  // A package without files has no index at all: both index sizes are 0 and the index offset is
  // the end of the header.
  const std::string stored_index = files.empty() ? "" : DeflateRaw(index, index_level);
  std::string header(kHeaderSize, '\0');
  Put32(&header, header_field::kMagicAt, kPackageMagic);
  Put32(&header, header_field::kVersionAt, kPackageVersion);
  Put32(&header, header_field::kHeaderSizeAt, kHeaderSize);
  Put64(&header, header_field::kIndexOffsetAt, kHeaderSize + data.size());
  Put32(&header, header_field::kEntryCountAt, static_cast<uint32_t>(files.size()));
  Put32(&header, header_field::kIndexSizeAt,
        files.empty() ? 0 : static_cast<uint32_t>(index.size()));
  Put32(&header, header_field::kIndexStoredSizeAt, static_cast<uint32_t>(stored_index.size()));
  return header + data + stored_index;
}

// The index is the last part of a package, so the rest of the string is its stream. Needs at least
// one file, since an empty package has no stream to inflate.
std::string IndexOf(const std::string& package) {
  return InflateRawOrDie(package.substr(Get64(package, header_field::kIndexOffsetAt)));
}

// Entries vary in length, so this walks over the ones before, adding the fixed part and the name
// length. Those lengths must be intact: once an entry's name length is altered, later entries are
// no longer found. The casts keep bytes of 0x80 and above from turning negative.
size_t EntryAt(const std::string& index, uint32_t number) {
  size_t at = kIndexEntriesAt;
  for (uint32_t i = 0; i < number; ++i) {
    at += kIndexEntryFixedSize +
          (static_cast<uint8_t>(index[at + entry_field::kNameLengthAt]) |
           static_cast<uint8_t>(index[at + entry_field::kNameLengthAt + 1]) << 8);
  }
  return at;
}

void RewriteIndex(std::string* package, const std::function<void(std::string*)>& change,
                  bool keep_index_size) {
  // Nothing follows the index, so its offset stays valid and a new stream of another length can
  // simply replace the old one.
  const uint64_t index_offset = Get64(*package, header_field::kIndexOffsetAt);
  std::string index = IndexOf(*package);
  change(&index);
  const std::string stored = DeflateRaw(index);
  package->resize(index_offset);
  *package += stored;
  Put32(package, header_field::kIndexStoredSizeAt, static_cast<uint32_t>(stored.size()));
  if (!keep_index_size) {
    Put32(package, header_field::kIndexSizeAt, static_cast<uint32_t>(index.size()));
  }
}

void SetEntryField(std::string* package, uint32_t number, size_t field_at, uint64_t value,
                   int width) {
  RewriteIndex(package, [&](std::string* index) {
    const size_t at = EntryAt(*index, number) + field_at;
    if (width == 2) Put16(index, at, static_cast<uint16_t>(value));
    if (width == 4) Put32(index, at, static_cast<uint32_t>(value));
    if (width == 8) Put64(index, at, value);
  });
}

namespace {

constexpr size_t kPeAt = 0x40;
// Past the 4-byte signature and the 20-byte file header: 0x58. The section table then starts at
// 0x138, and its two 40-byte headers end at 0x188, well before kRsrcRaw.
constexpr size_t kOptionalAt = kPeAt + 4 + 20;
constexpr size_t kOptionalSize = 224;  // PE32 with 16 data directories
constexpr size_t kSectionsAt = kOptionalAt + kOptionalSize;
constexpr size_t kRsrcRaw = 0x400;
// Unlike the file offset, so addresses have to go through the section table: RVA 0x2058 is 0x2058
// - 0x2000 + 0x400 = 0x458 in the file.
constexpr uint32_t kRsrcRva = 0x2000;

// A resource directory with one id entry.
void PutDirectory(std::string* b, size_t at, uint32_t id, uint32_t target) {
  Put16(b, at + 14, 1);  // NumberOfIdEntries
  Put32(b, at + 16, id);
  Put32(b, at + 20, target);
}

// The name must be at most 8 characters; shorter ones are padded with zeros. Virtual and raw size
// are the same.
void PutSection(std::string* b, size_t at, const char* name, uint32_t rva, uint32_t size,
                uint32_t raw) {
  b->replace(at, 8, std::string(name).append(8 - std::string(name).size(), '\0'));
  Put32(b, at + 8, size);
  Put32(b, at + 12, rva);
  Put32(b, at + 16, size);
  Put32(b, at + 20, raw);
}

}  // namespace

TestImage MakeImage(const std::string& package) {
  TestImage image;
  std::string& b = image.bytes;
  b.assign(kRsrcRaw, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  Put32(&b, 0x3c, kPeAt);
  // The explicit length keeps the two NULs, at which a plain literal would end.
  b.replace(kPeAt, 4, std::string("PE\0\0", 4));
  Put16(&b, kPeAt + 4, 0x14c);               // i386
  Put16(&b, kPeAt + 4 + 2, 2);               // two sections
  Put16(&b, kPeAt + 4 + 16, kOptionalSize);  // SizeOfOptionalHeader
  Put16(&b, kOptionalAt, 0x10b);             // PE32
  Put32(&b, kOptionalAt + 92, 16);           // NumberOfRvaAndSizes
  // In PE32 the data directories start at +96, 8 bytes each, so number 2 is at +112.
  image.resource_directory_entry = kOptionalAt + 96 + 2 * 8;
  image.section_table = kSectionsAt;
  image.resource_rva = kRsrcRva;
  // The tree: three directories of one entry each (24 bytes), the data entry, the package.
  image.root = kRsrcRaw;
  image.type_dir = kRsrcRaw + 24;
  image.name_dir = kRsrcRaw + 48;
  image.data_entry = kRsrcRaw + 72;
  image.package = kRsrcRaw + 88;
  std::string rsrc(88, '\0');
  // Targets count from the tree's root, not from the file, and the high bit says that another
  // directory follows; the last one, 72, lacks it and leads to the data entry.
  PutDirectory(&rsrc, 0, 10, 0x80000000u | 24);
  PutDirectory(&rsrc, 24, 1, 0x80000000u | 48);
  PutDirectory(&rsrc, 48, 0, 72);
  // The data entry holds an RVA, unlike the targets above.
  Put32(&rsrc, 72, kRsrcRva + 88);
  Put32(&rsrc, 76, static_cast<uint32_t>(package.size()));
  rsrc += package;
  // Rounds up to a multiple of 512: 688 bytes become 1024. The section's size includes this
  // padding, the data entry's does not.
  rsrc.resize((rsrc.size() + 511) / 512 * 512, '\0');
  Put32(&b, image.resource_directory_entry, kRsrcRva);
  Put32(&b, image.resource_directory_entry + 4, static_cast<uint32_t>(rsrc.size()));
  PutSection(&b, kSectionsAt, ".text", 0x1000, 0, 0);
  PutSection(&b, kSectionsAt + 40, ".rsrc", kRsrcRva, static_cast<uint32_t>(rsrc.size()), kRsrcRaw);
  // `b` is exactly kRsrcRaw bytes long here, so the tree lands at the offset its section header
  // names.
  b += rsrc;
  return image;
}

}  // namespace vesk::reader::test
