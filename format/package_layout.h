// The package layout: the one definition of its sizes, offsets and field order, shared by the
// writer (compiler/) and the reader (reader/).
//
// A package is one file, every integer in it unsigned little-endian:
//
//   offset 0              PackageHeader, 40 bytes
//   offset 40             the entries' data, one after the other in index order;
//                         each entry is one raw deflate stream or the file's bytes unchanged
//   offset indexOffset    the index, always raw deflate, indexStoredSize bytes; the file ends here
//
// PackageHeader:
//    0  4  magic            "PGCF"
//    4  4  version          0x00010004
//    8  4  headerSize       40, where the data area begins
//   12  4  reserved0        0
//   16  8  indexOffset      0 while the package is unfinished, else at least 40
//   24  4  entryCount
//   28  4  indexSize        length of the inflated index
//   32  4  indexStoredSize  length of the compressed index
//   36  4  reserved1        0
//
// Inflated index: the tag "[FILES]\0" (8 bytes), the 260-byte default topic field (text, NUL,
// zero bytes), then entryCount IndexEntry records back to back with no terminator.
//
// IndexEntry:
//    0  8  size             uncompressed length
//    8  8  offset           where the entry's data starts in the package
//   16  8  storedSize       length of the entry's data in the package
//   24  2  compressed       1 raw deflate, 0 stored
//   26  2  nameLength       1 to 259
//   28  4  checksum         Adler-32 started from 0 over the uncompressed bytes; 0 when stored
//   32  nameLength  name    the project's FILES line, without a NUL
#ifndef VESK_FORMAT_PACKAGE_LAYOUT_H_
#define VESK_FORMAT_PACKAGE_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace vesk {

inline constexpr uint32_t kPackageMagic = 0x46434750;  // "PGCF" read little-endian
inline constexpr uint32_t kPackageVersion = 0x00010004;
inline constexpr uint32_t kHeaderSize = 40;
inline constexpr size_t kIndexTagSize = 8;
inline constexpr uint8_t kIndexTag[kIndexTagSize] = {'[', 'F', 'I', 'L', 'E', 'S', ']', 0};
inline constexpr size_t kTopicFieldSize = 260;
inline constexpr size_t kIndexEntryFixedSize = 32;
inline constexpr size_t kMaxNameLength = 259;
// Where the first IndexEntry starts in the inflated index.
inline constexpr size_t kIndexEntriesAt = kIndexTagSize + kTopicFieldSize;

namespace header_field {
inline constexpr size_t kMagicAt = 0;
inline constexpr size_t kVersionAt = 4;
inline constexpr size_t kHeaderSizeAt = 8;
inline constexpr size_t kReserved0At = 12;
inline constexpr size_t kIndexOffsetAt = 16;
inline constexpr size_t kEntryCountAt = 24;
inline constexpr size_t kIndexSizeAt = 28;
inline constexpr size_t kIndexStoredSizeAt = 32;
inline constexpr size_t kReserved1At = 36;
}  // namespace header_field

namespace entry_field {
inline constexpr size_t kSizeAt = 0;
inline constexpr size_t kOffsetAt = 8;
inline constexpr size_t kStoredSizeAt = 16;
inline constexpr size_t kCompressedAt = 24;
inline constexpr size_t kNameLengthAt = 26;
inline constexpr size_t kChecksumAt = 28;
inline constexpr size_t kNameAt = 32;
}  // namespace entry_field

}  // namespace vesk

#endif  // VESK_FORMAT_PACKAGE_LAYOUT_H_
