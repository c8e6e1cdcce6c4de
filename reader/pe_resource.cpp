/*
 * Finds the bytes of resource RCDATA 1 in a Windows image and returns their file offset and size.
 * The headers are read first, to learn where the section table and the resource directory are;
 * then the search goes down the directory tree by type, id and language to the data. Positions in
 * the tree are virtual addresses, and one function turns them into file offsets, checking each
 * range against its section and the file before it is read. The first failure ends the search with
 * a message that says where in the file it arose.
 */
#include "reader/pe_resource.h"

#include <initializer_list>

#include "format/byte_order.h"
#include "reader/fault_text.h"

namespace vesk::reader {

namespace {

// The image's own layout, as far as the search needs it.
constexpr uint64_t kNewHeaderOffsetAt = 0x3c;  // e_lfanew in the DOS header
constexpr uint64_t kSignatureSize = 4;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0" read little-endian
constexpr uint64_t kFileHeaderSize = 20;
constexpr uint64_t kSectionCountAt = 2;         // in the file header
constexpr uint64_t kOptionalHeaderSizeAt = 16;  // in the file header
constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
constexpr uint64_t kPe32DirectoryCountAt = 92;  // in the optional header
constexpr uint64_t kPe32PlusDirectoryCountAt = 108;
constexpr uint64_t kDataDirectorySize = 8;  // RVA, size
constexpr uint32_t kResourceDirectory = 2;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kSectionVirtualAddressAt = 12;
constexpr uint64_t kSectionRawSizeAt = 16;
constexpr uint64_t kSectionRawOffsetAt = 20;
constexpr uint64_t kResourceDirectorySize = 16;
constexpr uint64_t kNamedCountAt = 12;
constexpr uint64_t kIdCountAt = 14;
constexpr uint64_t kResourceEntrySize = 8;  // name or id, offset to data
constexpr uint32_t kHighBit = 0x80000000u;  // a name (first word), a subdirectory (second word)
constexpr uint64_t kResourceDataEntrySize = 16;  // RVA, size, code page, reserved
constexpr uint32_t kRcdataType = 10;
constexpr uint32_t kPackageResourceId = 1;

// Returns false so that a caller can set the message and leave in one statement.
bool Fail(std::string* err, std::string text) {
  *err = "image: " + std::move(text);
  return false;
}

// Written with a subtraction because offset + length could wrap. Fits(60, 4, 64) holds, as 4 <= 64
// - 60; with length 5 it does not. A length of 0 fits even at offset == size.
bool Fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// `at` identifies a directory when looking for loops, while `file_offset` serves for reading its
// entries and for messages.
struct Directory {
  uint32_t at = 0;           // from the start of the resource section
  uint64_t file_offset = 0;  // of its header
  uint32_t named = 0;
  uint32_t ids = 0;
};

// ReadHeaders must have succeeded before Find is called: it fills in the section table's place and
// the resource address that all later steps use. The image's bytes are borrowed, so they must
// outlive the reader.
class ImageReader {
 public:
  ImageReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  bool ReadHeaders(std::string* err);
  bool Find(ResourcePlace* place, std::string* err);

 private:
  bool RvaToOffset(uint64_t rva, uint64_t length, uint64_t* offset) const;
  bool OpenDirectory(uint32_t at, uint64_t from_entry, Directory* dir, std::string* err) const;
  // The entry with `id`, or with the first entry of any kind when `id` is empty.
  bool FindEntry(const Directory& dir, const uint32_t* id, uint32_t* target,
                 uint64_t* entry_offset) const;
  bool Descend(const Directory& dir, uint32_t id, const char* what,
               std::initializer_list<const Directory*> visited, Directory* sub,
               std::string* err) const;
  bool ReadData(uint32_t at, uint64_t from_entry, ResourcePlace* place, std::string* err) const;

  const uint8_t* data_;
  uint64_t size_;
  uint64_t sections_at_ = 0;
  uint32_t section_count_ = 0;
  uint32_t resource_rva_ = 0;
};

bool ImageReader::ReadHeaders(std::string* err) {
  // The offset field ends at 0x3c + 4 = 64, so a shorter file cannot hold it.
  if (!Fits(0, kNewHeaderOffsetAt + 4, size_)) return Fail(err, "cut off inside the DOS header");
  const uint64_t pe = GetLe32(data_ + kNewHeaderOffsetAt);
  const uint64_t optional = pe + kSignatureSize + kFileHeaderSize;
  // The 2 extra bytes are the optional header's magic, which is read below before the rest of that
  // header has been checked.
  if (!Fits(pe, kSignatureSize + kFileHeaderSize + 2, size_)) {
    return Fail(err, "PE header at file offset " + Hex(pe) + " lies outside the file");
  }
  if (GetLe32(data_ + pe) != kPeSignature) return Fail(err, "no PE signature at " + Hex(pe));
  const uint8_t* file_header = data_ + pe + kSignatureSize;
  section_count_ = GetLe16(file_header + kSectionCountAt);
  const uint64_t optional_size = GetLe16(file_header + kOptionalHeaderSizeAt);
  const uint16_t magic = GetLe16(data_ + optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) {
    return Fail(err, "optional header magic " + Hex(magic) + " is neither PE32 nor PE32+");
  }
  const uint64_t count_at = magic == kPe32Magic ? kPe32DirectoryCountAt : kPe32PlusDirectoryCountAt;
  // The directories follow their 4-byte count. Entry 2 is therefore at 92 + 4 + 2 * 8 = 112 in a
  // PE32 header and at 108 + 4 + 16 = 128 in a PE32+ one.
  const uint64_t entry_at = count_at + 4 + kResourceDirectory * kDataDirectorySize;
  // Both halves are needed: the entry must lie within the size the header declares, and that
  // declared size within the file. A PE32 header thus needs at least 120 bytes and a PE32+ one
  // 136.
  if (entry_at + kDataDirectorySize > optional_size || !Fits(optional, optional_size, size_)) {
    return Fail(err, "the optional header at file offset " + Hex(optional) + " (" +
                         Dec(optional_size) + " bytes) has no data directory 2 within the file");
  }
  // The count may be smaller than the header has room for; directory 2 exists only when it is 3 or
  // more.
  if (GetLe32(data_ + optional + count_at) <= kResourceDirectory) {
    return Fail(err, "no resource data directory (NumberOfRvaAndSizes " +
                         Dec(GetLe32(data_ + optional + count_at)) + ")");
  }
  resource_rva_ = GetLe32(data_ + optional + entry_at);
  if (resource_rva_ == 0) return Fail(err, "carries no resources (data directory 2 is empty)");
  // The section table starts where the declared size ends, not at a fixed distance from the magic.
  sections_at_ = optional + optional_size;
  // Checking the whole table once lets RvaToOffset read any section header without a check of its
  // own.
  if (!Fits(sections_at_, section_count_ * kSectionHeaderSize, size_)) {
    return Fail(err, "section table at file offset " + Hex(sections_at_) + " (" +
                         Dec(section_count_) + " sections) runs past the end of the file");
  }
  return true;
}

// Takes the first section whose file bytes contain `rva`. For a section at RVA 0x3000 with 0x200
// bytes at file offset 0x1000, RVA 0x3010 gives 0x1010, and a length of up to 0x1f0 is accepted.
// Addresses past a section's raw size have no bytes in the file and are not matched.
bool ImageReader::RvaToOffset(uint64_t rva, uint64_t length, uint64_t* offset) const {
  for (uint32_t i = 0; i < section_count_; ++i) {
    const uint8_t* section = data_ + sections_at_ + i * kSectionHeaderSize;
    const uint64_t start = GetLe32(section + kSectionVirtualAddressAt);
    const uint64_t raw_size = GetLe32(section + kSectionRawSizeAt);
    const uint64_t raw_offset = GetLe32(section + kSectionRawOffsetAt);
    if (rva < start || rva - start >= raw_size) continue;
    // The whole range must lie in this section's bytes in the file.
    if (length > raw_size - (rva - start)) return false;
    *offset = raw_offset + (rva - start);
    // The section header's raw offset and size are only claims, so the result is checked against
    // the real file size as well.
    return Fits(*offset, length, size_);
  }
  return false;
}

// `from_entry` is the file offset of the entry that led here, used only for the message; 0 stands
// for the root, which no entry points to.
bool ImageReader::OpenDirectory(uint32_t at, uint64_t from_entry, Directory* dir,
                                std::string* err) const {
  const uint64_t rva = static_cast<uint64_t>(resource_rva_) + at;
  const std::string where = from_entry == 0
                                ? "resource directory at RVA " + Hex(rva)
                                : "resource directory entry at file offset " + Hex(from_entry);
  uint64_t offset = 0;
  if (!RvaToOffset(rva, kResourceDirectorySize, &offset)) {
    return Fail(err, where + " points outside the file");
  }
  dir->at = at;
  dir->file_offset = offset;
  dir->named = GetLe16(data_ + offset + kNamedCountAt);
  dir->ids = GetLe16(data_ + offset + kIdCountAt);
  const uint64_t table = kResourceDirectorySize + (dir->named + dir->ids) * kResourceEntrySize;
  // The header had to be mapped first, to learn the counts. Now the header and its entries are
  // checked as one range, 16 + 3 * 8 = 40 bytes for three entries, so FindEntry can read them all
  // directly. The address is the same, so the offset is too.
  if (!RvaToOffset(rva, table, &offset)) {
    return Fail(err, "resource directory at file offset " + Hex(dir->file_offset) + " (" +
                         Dec(dir->named + dir->ids) + " entries) runs outside the file");
  }
  return true;
}

bool ImageReader::FindEntry(const Directory& dir, const uint32_t* id, uint32_t* target,
                            uint64_t* entry_offset) const {
  // Named entries come before those with ids. With 2 named and 3 id entries, a search by id looks
  // at entries 2 to 4, and one for any entry starts at 0.
  const uint32_t first = id == nullptr ? 0 : dir.named;
  for (uint32_t i = first; i < dir.named + dir.ids; ++i) {
    const uint64_t at = dir.file_offset + kResourceDirectorySize + i * kResourceEntrySize;
    const uint32_t name = GetLe32(data_ + at);
    // An entry with the high bit set is a name even if it stands among the ids, so it cannot
    // match.
    if (id != nullptr && ((name & kHighBit) != 0 || name != *id)) continue;
    *target = GetLe32(data_ + at + 4);
    *entry_offset = at;
    return true;
  }
  return false;
}

// Goes down one level, from `dir` to the directory under `id`. `what` completes the message when
// the id is missing, and `visited` holds the directories already passed on the way from the root.
bool ImageReader::Descend(const Directory& dir, uint32_t id, const char* what,
                          std::initializer_list<const Directory*> visited, Directory* sub,
                          std::string* err) const {
  uint32_t target = 0;
  uint64_t entry_offset = 0;
  if (!FindEntry(dir, &id, &target, &entry_offset)) {
    return Fail(err, std::string("no resource RCDATA 1 (") + what + ")");
  }
  if ((target & kHighBit) == 0) {
    return Fail(err, "resource directory entry at file offset " + Hex(entry_offset) +
                         " names data where a directory belongs");
  }
  // Without the flag bit the value is an offset from the start of the resource section, which is
  // what OpenDirectory and the comparison with `at` expect.
  target &= ~kHighBit;
  for (const Directory* seen : visited) {
    // An entry pointing back up the tree would otherwise be read as if it were the next level
    // down.
    if (seen->at == target) {
      return Fail(err, "resource directory entry at file offset " + Hex(entry_offset) +
                           " loops back to the directory at file offset " + Hex(seen->file_offset));
    }
  }
  return OpenDirectory(target, entry_offset, sub, err);
}

// Two kinds of address meet here: `at` counts from the start of the resource section, while the
// RVA inside the data entry counts from the start of the image, so resource_rva_ is added only to
// the first.
bool ImageReader::ReadData(uint32_t at, uint64_t from_entry, ResourcePlace* place,
                           std::string* err) const {
  uint64_t offset = 0;
  if (!RvaToOffset(static_cast<uint64_t>(resource_rva_) + at, kResourceDataEntrySize, &offset)) {
    return Fail(err, "resource directory entry at file offset " + Hex(from_entry) +
                         " points outside the file");
  }
  const uint32_t rva = GetLe32(data_ + offset);
  const uint32_t size = GetLe32(data_ + offset + 4);
  // The offset is returned only when all `size` bytes lie in one section and in the file, so the
  // caller can read the whole range.
  if (!RvaToOffset(rva, size, &place->offset)) {
    return Fail(err, "the data of RCDATA 1 (RVA " + Hex(rva) + ", " + Dec(size) +
                         " bytes, described at file offset " + Hex(offset) +
                         ") lies outside the file");
  }
  place->size = size;
  return true;
}

// The levels are type 10, then id 1, then language. Each Descend gets the directories above it, so
// a loop is noticed at the level where it occurs.
bool ImageReader::Find(ResourcePlace* place, std::string* err) {
  Directory root, type, name;
  if (!OpenDirectory(0, 0, &root, err)) return false;
  if (!Descend(root, kRcdataType, "the resource directory has no type 10", {&root}, &type, err) ||
      !Descend(type, kPackageResourceId, "type 10 has no id 1", {&root, &type}, &name, err)) {
    return false;
  }
  uint32_t target = 0;
  uint64_t entry_offset = 0;
  // Any language will do: the first entry is taken, whether it has a name or an id.
  if (!FindEntry(name, nullptr, &target, &entry_offset)) {
    return Fail(err, "RCDATA 1 has no language entry (directory at file offset " +
                         Hex(name.file_offset) + ")");
  }
  // At this level the entry has to lead to data. A subdirectory is an error in either case, and
  // the loop only picks the message that fits: back to a known directory, or one level too many.
  if ((target & kHighBit) != 0) {
    const uint32_t sub = target & ~kHighBit;
    for (const Directory* seen : {&root, &type, &name}) {
      if (seen->at == sub) {
        return Fail(err, "resource directory entry at file offset " + Hex(entry_offset) +
                             " loops back to the directory at file offset " +
                             Hex(seen->file_offset));
      }
    }
    return Fail(err, "resource directory entry at file offset " + Hex(entry_offset) +
                         " names a fourth level directory where the data of RCDATA 1 belongs");
  }
  return ReadData(target, entry_offset, place, err);
}

}  // namespace

// Only the two-byte DOS mark is tested, with the size checked first so that an empty file is not
// read. Whether a PE header follows is left to ReadHeaders.
bool LooksLikeImage(const uint8_t* data, uint64_t size) {
  return size >= 2 && data[0] == 'M' && data[1] == 'Z';
}

// The && keeps the required order: Find runs only if the headers were read, and otherwise `err`
// holds the reason they were not.
bool FindPackageResource(const uint8_t* data, uint64_t size, ResourcePlace* place,
                         std::string* err) {
  ImageReader image(data, size);
  return image.ReadHeaders(err) && image.Find(place, err);
}

}  // namespace vesk::reader
