/*
 * Reads the directory of an icon file into views of its pictures, and builds and reads the group
 * resource that names those pictures by id. Both directories start with the same 6 bytes, so one
 * helper checks them and is given the entry size that tells them apart. The 12 bytes the two kinds
 * of entry share pass unchanged from file to group, where an id takes the place of the file
 * offset.
 */
#include "image/icon_file.h"

#include "format/byte_order.h"

namespace vesk::image {

namespace {

constexpr size_t kDirectorySize = 6;
constexpr size_t kReservedAt = 0;
constexpr size_t kTypeAt = 2;
constexpr size_t kCountAt = 4;
constexpr uint16_t kTypeIcon = 1;
constexpr size_t kFileEntrySize = 16;
constexpr size_t kSharedEntrySize = 12;  // width to bytes, the same in the file and a group
constexpr size_t kBytesAt = 8;
constexpr size_t kFileOffsetAt = 12;
constexpr size_t kGroupEntrySize = 14;
constexpr size_t kGroupIdAt = 12;

const uint8_t* Bytes(std::string_view data, size_t at) {
  return reinterpret_cast<const uint8_t*>(data.data()) + at;
}

void Append16(std::string* out, uint16_t value) {
  uint8_t bytes[2];
  PutLe16(bytes, value);
  out->append(reinterpret_cast<const char*>(bytes), 2);
}

// The count of an icon directory (a file's or a group's), or 0 when it is not one.
size_t IconCount(std::string_view data, size_t entry_size) {
  if (data.size() < kDirectorySize || GetLe16(Bytes(data, kReservedAt)) != 0 ||
      GetLe16(Bytes(data, kTypeAt)) != kTypeIcon) {
    return 0;
  }
  const size_t count = GetLe16(Bytes(data, kCountAt));
  // Dividing the room gives the number of whole entries present: 38 bytes hold (38 - 6) / 16 = 2
  // file entries, so a count of 3 yields 0. Callers may then read each counted entry without
  // another bounds check.
  return (data.size() - kDirectorySize) / entry_size >= count ? count : 0;
}

}  // namespace

bool ParseIconFile(std::string_view file, std::vector<IconPicture>* pictures, std::string* err) {
  pictures->clear();
  const size_t count = IconCount(file, kFileEntrySize);
  if (count == 0) {
    *err = "not an icon file (no icon directory with at least one picture)";
    return false;
  }
  for (size_t n = 0; n < count; ++n) {
    const size_t at = kDirectorySize + n * kFileEntrySize;
    const uint32_t size = GetLe32(Bytes(file, at + kBytesAt));
    const uint32_t offset = GetLe32(Bytes(file, at + kFileOffsetAt));
    // The offset is compared with the file's size before the subtraction, which would otherwise
    // wrap. Pictures may not start inside the directory: with two entries the lowest offset is 6 +
    // 2 * 16 = 38. On failure the list keeps the pictures before the bad one.
    if (size == 0 || offset < kDirectorySize + count * kFileEntrySize || offset > file.size() ||
        file.size() - offset < size) {
      *err = "picture " + std::to_string(n + 1) + " (" + std::to_string(size) + " bytes at " +
             std::to_string(offset) + ") lies outside the icon file";
      return false;
    }
    pictures->push_back({file.substr(at, kSharedEntrySize), file.substr(offset, size)});
  }
  return true;
}

// `ids` needs at least one id for each picture, and the count must fit 16 bits, as it does for a
// list from ParseIconFile.
std::string MakeGroupIcon(const std::vector<IconPicture>& pictures,
                          const std::vector<uint16_t>& ids) {
  std::string group;
  Append16(&group, 0);
  Append16(&group, kTypeIcon);
  Append16(&group, static_cast<uint16_t>(pictures.size()));
  for (size_t n = 0; n < pictures.size(); ++n) {
    group.append(pictures[n].entry);
    Append16(&group, ids[n]);
  }
  return group;
}

bool GroupIconIds(std::string_view group, std::vector<uint16_t>* ids) {
  ids->clear();
  const size_t count = IconCount(group, kGroupEntrySize);
  for (size_t n = 0; n < count; ++n) {
    ids->push_back(GetLe16(Bytes(group, kDirectorySize + n * kGroupEntrySize + kGroupIdAt)));
  }
  return count != 0;
}

}  // namespace vesk::image
