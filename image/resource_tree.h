// The resource directory of a Windows image: read into a tree, changed, and written again as the
// contents of a section.
//
// The directory has three levels (type, name, language). Each directory table is 16 bytes
// (Characteristics, TimeDateStamp, MajorVersion, MinorVersion, NumberOfNamedEntries at +12,
// NumberOfIdEntries at +14), followed by its entries, 8 bytes each: a name (an id, or with the
// high bit set the offset of a string: a 16-bit length and UTF-16 units) and an offset (with the
// high bit set a subdirectory, else a data entry). A data entry is 16 bytes: the data's RVA, its
// size, its code page, 0. Offsets are from the start of the directory; named entries come first,
// then ids in ascending order.
#ifndef VESK_IMAGE_RESOURCE_TREE_H_
#define VESK_IMAGE_RESOURCE_TREE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/pe_image.h"

namespace vesk::image {

inline constexpr uint16_t kTypeIcon = 3;
inline constexpr uint16_t kTypeString = 6;
inline constexpr uint16_t kTypeRcData = 10;
inline constexpr uint16_t kTypeGroupIcon = 14;
inline constexpr uint16_t kTypeVersion = 16;
inline constexpr uint16_t kTypeManifest = 24;
inline constexpr uint16_t kLanguageNeutral = 0;
inline constexpr uint16_t kLanguageEnUs = 1033;

// An entry's name: a number, or a UTF-16 string (its bytes, little-endian) when `named`.
struct ResourceId {
  bool named = false;
  uint32_t id = 0;
  std::string name;

  bool operator==(const ResourceId&) const = default;
};

// The data lives elsewhere (the image's bytes, a package, a buffer the caller keeps).
struct ResourceLeaf {
  ResourceId language;
  uint32_t code_page = 0;
  std::string_view data;
};

struct ResourceName {
  ResourceId id;
  std::vector<ResourceLeaf> languages;
};

struct ResourceType {
  ResourceId id;
  std::vector<ResourceName> names;
};

// The entries in the order of the directory: at each level the named ones as read, then the ids
// ascending.
struct ResourceTree {
  std::vector<ResourceType> types;

  // The data of (type, name, language), or nullptr.
  const ResourceLeaf* Find(uint32_t type, uint32_t name, uint32_t language) const;
  // The entry (type, name) with all its languages, or nullptr.
  const ResourceName* FindName(uint32_t type, uint32_t name) const;
  // Removes (type, name) in every language, and the type when it is left empty.
  void Remove(uint32_t type, uint32_t name);
  // Removes every resource of `type`.
  void RemoveType(uint32_t type);
  // Adds or replaces (type, name, language), keeping the order.
  void Set(uint32_t type, uint32_t name, uint32_t language, std::string_view data);
};

// Reads the resource directory that the image's data directory names. Every offset is checked:
// tables, entries, strings and data must lie within the file; a directory reached twice (a loop
// or a shared table) or a fourth level is refused. An image without resources gives an empty tree.
bool ReadResourceTree(std::string_view file, const PeImage& image, ResourceTree* tree,
                      std::string* err);

// The directory of `tree` as the start of a section at `section_rva`: the tables, data entries
// and names, padded to 8 bytes. The data follows, each item at the offset given in `data_at`
// (from the start of the section), each 8-aligned; `*size` is where the last item ends. Fails when
// the whole would not fit in 32-bit addresses.
bool LayoutResourceTree(const ResourceTree& tree, uint32_t section_rva, std::string* directory,
                        std::vector<uint32_t>* data_at, uint32_t* size, std::string* err);

}  // namespace vesk::image

#endif  // VESK_IMAGE_RESOURCE_TREE_H_
