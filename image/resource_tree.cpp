/*
 * Turns the raw resource directory of a file into a tree, edits such trees, and lays them out
 * again as section bytes. Reading descends from the root at offset 0, one method per level, and
 * checks each table's bounds before using its entries. Leaves become views into the file, so its
 * bytes must outlive the tree. Lookups and edits rely on one order at each level: named entries
 * first, then ascending ids. Layout first walks the tree to assign offsets, then walks it again in
 * the same order to write tables, entries and strings; the resource data itself is left to the
 * caller.
 */
#include "image/resource_tree.h"

#include <algorithm>
#include <set>

#include "format/byte_order.h"

namespace vesk::image {

namespace {

constexpr size_t kTableSize = 16;
constexpr size_t kNamedCountAt = 12;
constexpr size_t kIdCountAt = 14;
constexpr size_t kEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
// In an entry's first field this bit marks a string offset, in its second field a subdirectory. It
// has to be masked off before the rest is used as an offset.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kDataAlignment = 8;
// Levels count from 0, so the last one, 2, is where entries must lead to data instead of another
// table.
constexpr int kLevels = 3;
const char* const kLevelNames[kLevels] = {"type", "name", "language"};

// Returns false so that a caller can report and leave in one statement. The message is a finished
// string before `*err` is assigned, which lets callers build it from the old `*err`.
bool Fail(std::string* err, const std::string& message) {
  *err = message;
  return false;
}

// Digits are found from the lowest up and put in front: 26 gives "a", then "1a", hence "0x1a".
// Testing at the end of the loop makes 0 come out as "0x0".
std::string Hex(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + text;
}

// An entry as checked by ReadEntry, before its target is followed. The high bit of the target is
// moved into `directory`, so `target` is a plain offset.
struct RawEntry {
  ResourceId id;
  bool directory = false;
  uint32_t target = 0;  // offset from the directory's start
};

// Reads the tables below the directory's start, which lies at `base` in the file and may reach
// `limit` bytes further (the end of its section's raw data).
class TreeReader {
 public:
  TreeReader(std::string_view file, const PeImage& image, uint64_t base, uint64_t limit)
      : file_(file), image_(image), base_(base), limit_(limit) {}

  bool ReadTree(ResourceTree* tree, std::string* err);

 private:
  // Does no bounds check. Each caller must first show that the bytes it wants lie below `limit_`.
  const uint8_t* At(uint64_t offset) const {
    return reinterpret_cast<const uint8_t*>(file_.data()) + base_ + offset;
  }
  bool ReadTable(uint32_t offset, int level, std::vector<RawEntry>* entries, std::string* err);
  bool ReadName(uint32_t offset, ResourceId* id, std::string* err) const;
  bool ReadEntry(uint64_t at, bool named, int level, RawEntry* raw, std::string* err) const;
  bool ReadLeaf(uint32_t offset, const ResourceId& language, ResourceLeaf* leaf,
                std::string* err) const;
  bool ReadNames(const RawEntry& type, ResourceType* out, std::string* err);
  bool ReadLanguages(const RawEntry& name, ResourceName* out, std::string* err);

  std::string_view file_;
  const PeImage& image_;
  uint64_t base_;
  uint64_t limit_;
  // Offsets of the tables entered so far, shared by all levels. Only tables are recorded, so
  // several entries may still use the same string or data entry.
  std::set<uint32_t> visited_;
};

bool TreeReader::ReadName(uint32_t offset, ResourceId* id, std::string* err) const {
  // Comparing the room left with what is needed, after ruling out `offset > limit_`, keeps the
  // unsigned subtraction from wrapping. The other bounds checks have the same form.
  if (offset > limit_ || limit_ - offset < 2) {
    return Fail(err, "resource name at " + Hex(offset) + " lies outside the resource section");
  }
  const uint32_t units = GetLe16(At(offset));
  // The length counts 16-bit units, so a count of 3 needs 6 bytes after the 2-byte length field.
  if (limit_ - offset - 2 < 2 * uint64_t{units}) {
    return Fail(err, "resource name at " + Hex(offset) + " (" + std::to_string(units) +
                         " characters) runs past the resource section");
  }
  id->named = true;
  id->name.assign(reinterpret_cast<const char*>(At(offset + 2)), 2 * units);
  return true;
}

bool TreeReader::ReadTable(uint32_t offset, int level, std::vector<RawEntry>* entries,
                           std::string* err) {
  const std::string what = std::string(kLevelNames[level]) + " table at " + Hex(offset);
  // Recorded before anything is read, so a table that points back to itself or to a parent is
  // refused on the second arrival. Shared tables are refused too, which means no table is expanded
  // more than once.
  if (!visited_.insert(offset).second) {
    return Fail(err, what + " is reached twice: the resource directory loops");
  }
  if (offset > limit_ || limit_ - offset < kTableSize) {
    return Fail(err, what + " lies outside the resource section");
  }
  // The sum is taken in 64 bits from two 16-bit counts. It may be read only now that the 16 header
  // bytes are known to fit.
  const uint64_t count =
      uint64_t{GetLe16(At(offset + kNamedCountAt))} + GetLe16(At(offset + kIdCountAt));
  // Dividing the room avoids multiplying an unchecked count. With 56 bytes left, (56 - 16) / 8
  // allows 5 entries; a sixth is refused.
  if ((limit_ - offset - kTableSize) / kEntrySize < count) {
    return Fail(err, what + ": its " + std::to_string(count) + " entries run past the section");
  }
  const uint32_t named = GetLe16(At(offset + kNamedCountAt));
  for (uint32_t i = 0; i < count; ++i) {
    RawEntry raw;
    // ReadEntry words its errors as a continuation, starting with a space or a colon, and the
    // table and entry number are put in front here: "type table at 0x0: entry 2 has a name among
    // the ids".
    if (!ReadEntry(offset + kTableSize + i * kEntrySize, i < named, level, &raw, err)) {
      *err = what + ": entry " + std::to_string(i) + *err;
      return false;
    }
    // Windows finds an id by binary search: a sound table has them ascending, each once.
    if (i > named && raw.id.id <= entries->back().id.id) {
      return Fail(err, what + ": id " + std::to_string(raw.id.id) + " is out of order");
    }
    // Starting the order check at `i > named` means the previous entry is an id as well. The first
    // id has no id before it to compare with, and the order of the named entries is not checked.
    entries->push_back(raw);
  }
  return true;
}

bool TreeReader::ReadEntry(uint64_t at, bool named, int level, RawEntry* raw,
                           std::string* err) const {
  const uint32_t name = GetLe32(At(at));
  // Position and flag must agree: the first `named` entries carry the high bit, the rest do not.
  // PlaceFor depends on this split later.
  if (named != ((name & kHighBit) != 0)) {
    return Fail(err, named ? " has an id among the names" : " has a name among the ids");
  }
  if (named) {
    if (!ReadName(name & ~kHighBit, &raw->id, err)) return Fail(err, ": " + *err);
  } else {
    raw->id.id = name;
  }
  const uint32_t target = GetLe32(At(at + 4));
  raw->directory = (target & kHighBit) != 0;
  raw->target = target & ~kHighBit;
  // Levels 0 and 1 must lead to a subdirectory and level 2 must not. This is what bounds the depth
  // of the descent to three tables.
  if (raw->directory != (level < kLevels - 1)) {
    return Fail(err, raw->directory ? " has a fourth level" : " ends before the language level");
  }
  return true;
}

bool TreeReader::ReadLeaf(uint32_t offset, const ResourceId& language, ResourceLeaf* leaf,
                          std::string* err) const {
  if (offset > limit_ || limit_ - offset < kDataEntrySize) {
    return Fail(err,
                "resource data entry at " + Hex(offset) + " lies outside the resource section");
  }
  const uint32_t rva = GetLe32(At(offset));
  const uint32_t size = GetLe32(At(offset + 4));
  uint64_t at = 0;
  // The data is addressed by RVA, unlike the tables and strings, so it is mapped through the
  // image's sections and may lie outside the resource section. The size is passed along so that
  // the whole range is checked.
  if (!RvaToOffset(image_, rva, size, &at)) {
    return Fail(err, "resource data at RVA " + Hex(rva) + " (" + std::to_string(size) +
                         " bytes) lies outside the file's sections");
  }
  leaf->language = language;
  leaf->code_page = GetLe32(At(offset + 8));
  // A view into the file, not a copy.
  leaf->data = file_.substr(at, size);
  return true;
}

bool TreeReader::ReadLanguages(const RawEntry& name, ResourceName* out, std::string* err) {
  std::vector<RawEntry> languages;
  if (!ReadTable(name.target, 2, &languages, err)) return false;
  out->id = name.id;
  for (const RawEntry& language : languages) {
    ResourceLeaf leaf;
    // A failure at any depth returns at once and leaves what was read so far in the tree, so the
    // tree is of use only after success.
    if (!ReadLeaf(language.target, language.id, &leaf, err)) return false;
    out->languages.push_back(leaf);
  }
  return true;
}

bool TreeReader::ReadNames(const RawEntry& type, ResourceType* out, std::string* err) {
  std::vector<RawEntry> names;
  if (!ReadTable(type.target, 1, &names, err)) return false;
  out->id = type.id;
  for (const RawEntry& name : names) {
    // The element is added first and filled in place. The reference stays valid because
    // ReadLanguages adds nothing to this vector.
    out->names.emplace_back();
    if (!ReadLanguages(name, &out->names.back(), err)) return false;
  }
  return true;
}

bool TreeReader::ReadTree(ResourceTree* tree, std::string* err) {
  std::vector<RawEntry> types;
  if (!ReadTable(0, 0, &types, err)) return false;
  for (const RawEntry& type : types) {
    tree->types.emplace_back();
    if (!ReadNames(type, &tree->types.back(), err)) return false;
  }
  return true;
}

// These overloads give the three levels one way to reach an entry's id, so that the templates
// below serve types, names and leaves alike.
const ResourceId& IdOf(const ResourceType& type) { return type.id; }
const ResourceId& IdOf(const ResourceName& name) { return name.id; }
const ResourceId& IdOf(const ResourceLeaf& leaf) { return leaf.language; }

// Where an id entry goes among `items` (named ones first, then ids ascending).
template <typename Item>
typename std::vector<Item>::iterator PlaceFor(std::vector<Item>& items, uint32_t id) {
  // Named items are skipped, so the result is an id entry or the end. With "N", 1, 5 in the list,
  // 3 and 5 both give the place of 5, and 6 gives the end. The result serves both as a match
  // candidate and as an insertion point.
  return std::find_if(items.begin(), items.end(),
                      [id](const Item& item) { return !IdOf(item).named && IdOf(item).id >= id; });
}

template <typename Item>
Item* FindId(std::vector<Item>& items, uint32_t id) {
  auto place = PlaceFor(items, id);
  // PlaceFor may stop at a larger id, hence the comparison. The pointer goes into the vector and
  // is invalid once items are inserted or erased before it or the vector reallocates.
  return place != items.end() && IdOf(*place).id == id ? &*place : nullptr;
}

uint32_t TableSize(size_t entries) {
  return static_cast<uint32_t>(kTableSize + kEntrySize * entries);
}

void PutTable(std::string* out, uint32_t at, size_t named, size_t ids) {
  uint8_t* table = reinterpret_cast<uint8_t*>(out->data()) + at;
  // Only the two counts are written; the other header fields keep the zeros the buffer was filled
  // with.
  PutLe16(table + kNamedCountAt, static_cast<uint16_t>(named));
  PutLe16(table + kIdCountAt, static_cast<uint16_t>(ids));
}

// The writer of one table level: the entries' names (strings placed as they come) and targets.
class TreeWriter {
 public:
  // Writes in place and does not grow `out`, so the buffer must already have its final size and
  // strings must have been counted with StringBytes.
  TreeWriter(std::string* out, uint32_t strings_at) : out_(out), string_cursor_(strings_at) {}

  template <typename Item>
  void PutTableOf(uint32_t at, const std::vector<Item>& items) {
    size_t named = 0;
    for (const Item& item : items) named += IdOf(item).named ? 1 : 0;
    PutTable(out_, at, named, items.size() - named);
  }
  void PutEntry(uint32_t table_at, size_t i, const ResourceId& id, uint32_t target) {
    uint8_t* entry = Bytes(table_at + kTableSize + i * kEntrySize);
    // The string is placed at the moment its entry is written, so strings follow one another in
    // the order of the PutEntry calls.
    PutLe32(entry, id.named ? (PutString(id.name) | kHighBit) : id.id);
    PutLe32(entry + 4, target);
  }
  // The RVA is that of the data, which the caller puts after the directory. The last four bytes of
  // the entry stay zero.
  void PutDataEntry(uint32_t at, uint32_t rva, const ResourceLeaf& leaf) {
    uint8_t* entry = Bytes(at);
    PutLe32(entry, rva);
    PutLe32(entry + 4, static_cast<uint32_t>(leaf.data.size()));
    PutLe32(entry + 8, leaf.code_page);
  }

 private:
  uint8_t* Bytes(size_t at) { return reinterpret_cast<uint8_t*>(out_->data()) + at; }
  uint32_t PutString(const std::string& name) {
    const uint32_t at = string_cursor_;
    // The name holds bytes while the field counts 16-bit units: "X\0" is stored as length 1 and
    // two bytes, and moves the cursor by 4.
    PutLe16(Bytes(at), static_cast<uint16_t>(name.size() / 2));
    std::copy(name.begin(), name.end(), out_->begin() + at + 2);
    string_cursor_ += static_cast<uint32_t>(2 + name.size());
    return at;
  }

  std::string* out_;
  uint32_t string_cursor_;
};

// Must agree with what PutString consumes: the length field plus the name's bytes. Ids are stored
// in the entry and need no string.
uint64_t StringBytes(const ResourceId& id) { return id.named ? 2 + id.name.size() : 0; }

}  // namespace

const ResourceName* ResourceTree::FindName(uint32_t type, uint32_t name) const {
  // The lookup helpers take non-const vectors because the editing methods share them. Nothing is
  // changed through the cast.
  auto& self = const_cast<ResourceTree&>(*this);
  ResourceType* found = FindId(self.types, type);
  return found ? FindId(found->names, name) : nullptr;
}

const ResourceLeaf* ResourceTree::Find(uint32_t type, uint32_t name, uint32_t language) const {
  const ResourceName* found = FindName(type, name);
  if (found == nullptr) return nullptr;
  for (const ResourceLeaf& leaf : found->languages) {
    // A named language has the default id 0, so without the test for `named` it would match a
    // request for language 0.
    if (!leaf.language.named && leaf.language.id == language) return &leaf;
  }
  return nullptr;
}

void ResourceTree::Remove(uint32_t type, uint32_t name) {
  ResourceType* found = FindId(types, type);
  if (found == nullptr) return;
  auto place = PlaceFor(found->names, name);
  if (place != found->names.end() && place->id.id == name) found->names.erase(place);
  // Has to come last, as it may erase the element `found` points to. A type that still holds named
  // entries is kept.
  if (found->names.empty()) RemoveType(type);
}

void ResourceTree::RemoveType(uint32_t type) {
  auto place = PlaceFor(types, type);
  if (place != types.end() && place->id.id == type) types.erase(place);
}

void ResourceTree::Set(uint32_t type, uint32_t name, uint32_t language, std::string_view data) {
  ResourceType* found_type = FindId(types, type);
  if (found_type == nullptr) {
    // The pointer is taken from what insert returns, since inserting may move the vector's
    // elements.
    found_type = &*types.insert(PlaceFor(types, type), ResourceType{{false, type, {}}, {}});
  }
  ResourceName* found_name = FindId(found_type->names, name);
  if (found_name == nullptr) {
    found_name = &*found_type->names.insert(PlaceFor(found_type->names, name),
                                            ResourceName{{false, name, {}}, {}});
  }
  std::vector<ResourceLeaf>& leaves = found_name->languages;
  ResourceLeaf* leaf = FindId(leaves, language);
  // A blank leaf is put in the right place and then filled by the assignment that also serves
  // replacement. Replacing therefore resets the code page to 0, and the leaf keeps only a view of
  // `data`.
  if (leaf == nullptr) leaf = &*leaves.insert(PlaceFor(leaves, language), ResourceLeaf{});
  *leaf = ResourceLeaf{{false, language, {}}, 0, data};
}

bool ReadResourceTree(std::string_view file, const PeImage& image, ResourceTree* tree,
                      std::string* err) {
  tree->types.clear();
  const DataDirectory directory = image.Directory(kDirectoryResource);
  // Absence needs both fields to be zero.
  if (directory.address == 0 && directory.size == 0) return true;
  const int section = SectionOf(image, directory.address);
  uint64_t base = 0;
  if (section < 0 || !RvaToOffset(image, directory.address, 0, &base)) {
    return Fail(err, "the resource directory at RVA " + Hex(directory.address) +
                         " lies outside the file's sections");
  }
  const Section& holder = image.sections[section];
  // Reading is bounded by the end of the section's raw data, not by the declared directory size. A
  // section with raw data at 0x400 of 0x200 bytes and a directory at 0x480 leaves 0x180.
  const uint64_t limit = uint64_t{holder.raw_offset} + holder.raw_size - base;
  if (!TreeReader(file, image, base, limit).ReadTree(tree, err)) {
    *err = "resource directory: " + *err;
    return false;
  }
  return true;
}

bool LayoutResourceTree(const ResourceTree& tree, uint32_t section_rva, std::string* directory,
                        std::vector<uint32_t>* data_at, uint32_t* size, std::string* err) {
  // Tables first (root, types, names), then the data entries, then the names' strings.
  uint64_t cursor = TableSize(tree.types.size());
  uint64_t strings = 0;
  // Flat lists in the order of the tree walk. The writing pass visits the tree in the same order
  // and indexes them with running counters, so the loops must stay in step.
  std::vector<uint32_t> type_at, name_at, leaf_at;
  for (const ResourceType& type : tree.types) {
    type_at.push_back(static_cast<uint32_t>(cursor));
    cursor += TableSize(type.names.size());
    strings += StringBytes(type.id);
  }
  // A separate walk, because all type tables must be placed before the first name's table gets its
  // offset.
  for (const ResourceType& type : tree.types) {
    for (const ResourceName& name : type.names) {
      name_at.push_back(static_cast<uint32_t>(cursor));
      cursor += TableSize(name.languages.size());
      strings += StringBytes(name.id);
      for (const ResourceLeaf& leaf : name.languages) strings += StringBytes(leaf.language);
    }
  }
  for (const ResourceType& type : tree.types) {
    for (const ResourceName& name : type.names) {
      for (size_t i = 0; i < name.languages.size(); ++i) {
        leaf_at.push_back(static_cast<uint32_t>(cursor));
        cursor += kDataEntrySize;
      }
    }
  }
  const uint64_t strings_at = cursor;
  // The padding is part of the directory, so the first data item can start right at its end.
  cursor = AlignUp(cursor + strings, kDataAlignment);
  const uint64_t directory_size = cursor;
  data_at->clear();
  for (const ResourceType& type : tree.types) {
    for (const ResourceName& name : type.names) {
      for (const ResourceLeaf& leaf : name.languages) {
        // Aligning the cursor adds at most 7, so the margin of 8 keeps the aligned end within 32
        // bits. The sum is 64-bit and does not wrap.
        if (cursor + leaf.data.size() + section_rva > UINT32_MAX - kDataAlignment) {
          return Fail(err, "the resources do not fit in a 32-bit image");
        }
        if (leaf.data.empty()) {
          // Points at the section's start: after the last resource it would lie at the section's
          // end, which is in no section, and a reader refuses the image.
          data_at->push_back(0);
          continue;
        }
        cursor = AlignUp(cursor, kDataAlignment);
        data_at->push_back(static_cast<uint32_t>(cursor));
        cursor += leaf.data.size();
      }
    }
  }
  *size = static_cast<uint32_t>(cursor);

  // Zero-filling supplies the header fields, reserved words and padding that the writer leaves
  // alone.
  directory->assign(directory_size, '\0');
  TreeWriter writer(directory, static_cast<uint32_t>(strings_at));
  writer.PutTableOf(0, tree.types);
  size_t name_n = 0, leaf_n = 0;
  for (size_t t = 0; t < tree.types.size(); ++t) {
    const ResourceType& type = tree.types[t];
    writer.PutEntry(0, t, type.id, type_at[t] | kHighBit);
    writer.PutTableOf(type_at[t], type.names);
    // `name_n` runs on across types, as `name_at` is one list for the whole tree; `leaf_n` does
    // the same for leaves.
    for (size_t n = 0; n < type.names.size(); ++n, ++name_n) {
      const ResourceName& name = type.names[n];
      writer.PutEntry(type_at[t], n, name.id, name_at[name_n] | kHighBit);
      writer.PutTableOf(name_at[name_n], name.languages);
      for (size_t l = 0; l < name.languages.size(); ++l, ++leaf_n) {
        // Without the high bit the target reads as a data entry, which is what ReadEntry demands
        // at this level.
        writer.PutEntry(name_at[name_n], l, name.languages[l].language, leaf_at[leaf_n]);
        // The offset in `data_at` counts from the section's start, so adding `section_rva` gives
        // the RVA that a data entry needs.
        writer.PutDataEntry(leaf_at[leaf_n], section_rva + (*data_at)[leaf_n], name.languages[l]);
      }
    }
  }
  return true;
}

}  // namespace vesk::image
