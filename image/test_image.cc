/*
 * Assembles small PE images in memory. MakeTestImage takes the section list from Sections, has
 * PutHeaders write into a zeroed header area, then appends each section's bytes and fills its
 * table entry once the file offset is known. ResourceSectionAt walks the same list without
 * building the image, so both depend on Sections giving the same order and sizes for a layout.
 * LauncherTree supplies ready-made resources, and ReadTestFile loads bytes from disk.
 */
#include "image/test_image.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "format/byte_order.h"

namespace vesk::image::test {

namespace {

constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kDirectories = 16;

void Put16(std::string* out, size_t at, uint16_t value) {
  PutLe16(reinterpret_cast<uint8_t*>(out->data()) + at, value);
}
void Put32(std::string* out, size_t at, uint32_t value) {
  PutLe32(reinterpret_cast<uint8_t*>(out->data()) + at, value);
}

struct TestSection {
  const char* name;
  uint32_t address;
  std::string data;
  uint32_t characteristics;
};

std::string ResourceSection(const ResourceTree& tree, uint32_t address) {
  std::string directory, err;
  std::vector<uint32_t> data_at;
  uint32_t size = 0;
  LayoutResourceTree(tree, address, &directory, &data_at, &size, &err);
  std::string section = directory;
  // The string grows to its full size first because each leaf overwrites existing bytes at its
  // offset; gaps between leaves stay zero.
  section.resize(size, '\0');
  size_t n = 0;
  for (const ResourceType& type : tree.types) {
    for (const ResourceName& name : type.names) {
      for (const ResourceLeaf& leaf : name.languages) {
        // Offsets are consumed one per leaf, so this nesting must visit the leaves in the order in
        // which data_at lists them.
        section.replace(data_at[n++], leaf.data.size(), leaf.data);
      }
    }
  }
  return section;
}

std::vector<TestSection> Sections(const TestImageLayout& layout) {
  std::vector<TestSection> sections;
  sections.push_back({".text", 0x1000, std::string(0x180, '\xcc'), 0x60000020});
  const std::string relocations(0x40, '\x11');
  if (layout.resources_last) {
    sections.push_back({".reloc", 0x2000, relocations, 0x42000040});
    sections.push_back({".rsrc", 0x3000, ResourceSection(layout.tree, 0x3000), 0x40000040});
  } else {
    sections.push_back({".rsrc", 0x2000, ResourceSection(layout.tree, 0x2000), 0x40000040});
    // The next address depends on the size of the resources: 0x1234 bytes round up to 0x2000,
    // which puts .reloc at 0x4000.
    const uint32_t next =
        0x2000 + static_cast<uint32_t>(AlignUp(sections.back().data.size(), kSectionAlignment));
    sections.push_back({".reloc", next, relocations, 0x42000040});
  }
  return sections;
}

void PutHeaders(const TestImageLayout& layout, const std::vector<TestSection>& sections,
                std::string* image) {
  const size_t opt = kOptionalHeaderAt;
  (*image)[0] = 'M';
  (*image)[1] = 'Z';
  Put32(image, 0x3c, kPeAt);
  image->replace(kPeAt, 4, std::string("PE\0\0", 4));
  Put16(image, kPeAt + 4, layout.pe32_plus ? kMachineAmd64 : kMachineI386);
  Put16(image, kPeAt + 6, static_cast<uint16_t>(sections.size()));
  // Fields before the directory count, the count itself and 16 entries of 8 bytes: 108 + 4 + 128 =
  // 240, or 92 + 4 + 128 = 224.
  const uint16_t optional_size = layout.pe32_plus ? 240 : 224;
  Put16(image, kPeAt + 20, optional_size);
  Put16(image, kPeAt + 22, 0x0102);  // executable, 32-bit
  Put16(image, opt, layout.pe32_plus ? kMagicPe32Plus : kMagicPe32);
  Put32(image, opt + 32, kSectionAlignment);
  Put32(image, opt + 36, kFileAlignment);
  const TestSection& last = sections.back();
  // Relies on the last section having the highest address: 0x300 bytes at 0x3000 give an image
  // size of 0x4000.
  Put32(image, opt + 56,
        static_cast<uint32_t>(AlignUp(last.address + last.data.size(), kSectionAlignment)));
  Put32(image, opt + 60, layout.size_of_headers);
  Put16(image, opt + 68, layout.subsystem);
  const size_t count_at = opt + (layout.pe32_plus ? 108 : 92);
  Put32(image, count_at, kDirectories);
  for (const TestSection& section : sections) {
    if (std::string_view(section.name) == ".rsrc") {
      Put32(image, count_at + 4 + 8 * kDirectoryResource, section.address);
      Put32(image, count_at + 4 + 8 * kDirectoryResource + 4,
            static_cast<uint32_t>(section.data.size()));
    }
  }
}

}  // namespace

std::string MakeTestImage(const TestImageLayout& layout) {
  const std::vector<TestSection> sections = Sections(layout);
  // The header area must hold the whole section table: for PE32+ its three entries end at 88 + 240
  // + 3 * 40 = 448.
  std::string image(layout.size_of_headers, '\0');
  PutHeaders(layout, sections, &image);
  size_t table = kOptionalHeaderAt + (layout.pe32_plus ? 240 : 224);
  for (const TestSection& section : sections) {
    // Taken before the append, so it is the section's file offset. The 0x180 bytes of .text are
    // recorded as 0x180 in memory and, after padding, 0x200 in the file.
    const uint32_t raw = static_cast<uint32_t>(image.size());
    image.append(section.data);
    image.resize(AlignUp(image.size(), kFileAlignment), '\0');
    image.replace(table, std::string_view(section.name).size(), section.name);
    Put32(&image, table + 8, static_cast<uint32_t>(section.data.size()));
    Put32(&image, table + 12, section.address);
    Put32(&image, table + 16, static_cast<uint32_t>(image.size() - raw));
    Put32(&image, table + 20, raw);
    Put32(&image, table + 36, section.characteristics);
    table += 40;
  }
  return image;
}

size_t ResourceSectionAt(const TestImageLayout& layout) {
  size_t at = layout.size_of_headers;
  for (const TestSection& section : Sections(layout)) {
    if (std::string_view(section.name) == ".rsrc") return at;
    // Rounding each length agrees with MakeTestImage, which rounds the running size, as long as
    // size_of_headers is a multiple of 0x200.
    at += AlignUp(section.data.size(), kFileAlignment);
  }
  return 0;
}

ResourceTree LauncherTree() {
  // Static strings outlive the call, so the tree stays usable whether its leaves copy the bytes or
  // refer to them.
  static const std::string kStrings(40, 's');
  static const std::string kIcon1(100, '\x01'), kIcon2(60, '\x02');
  static const std::string kGroup = [] {
    // The explicit lengths keep the embedded NULs, at which a plain C string would end.
    std::string group("\0\0\1\0\2\0", 6);
    group += std::string("\x20\x20\0\0\1\0\x08\0\x64\0\0\0\1\0", 14);
    group += std::string("\x10\x10\0\0\1\0\x08\0\x3c\0\0\0\2\0", 14);
    return group;
  }();
  static const std::string kManifest = "<?xml version=\"1.0\"?><assembly/>";
  static const std::string kVersion(92, 'v');
  ResourceTree tree;
  tree.Set(kTypeIcon, 1, kLanguageEnUs, kIcon1);
  tree.Set(kTypeIcon, 2, kLanguageEnUs, kIcon2);
  tree.Set(kTypeString, 7, kLanguageEnUs, kStrings);
  tree.Set(kTypeGroupIcon, 1, kLanguageEnUs, kGroup);
  tree.Set(kTypeVersion, 1, kLanguageEnUs, kVersion);
  tree.Set(kTypeManifest, 1, kLanguageNeutral, kManifest);
  return tree;
}

std::string ReadTestFile(const std::string& path) {
  // Binary mode keeps line ends unchanged; a file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace vesk::image::test
