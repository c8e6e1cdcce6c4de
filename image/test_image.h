// Small Windows images for the tests, written field by field: headers, a code section, a
// relocation section and a resource section made from a tree, in the order asked for.
#ifndef VESK_IMAGE_TEST_IMAGE_H_
#define VESK_IMAGE_TEST_IMAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "image/resource_tree.h"

namespace vesk::image::test {

struct TestImageLayout {
  bool pe32_plus = false;
  bool resources_last = true;  // else a relocation section follows the resources
  uint16_t subsystem = kSubsystemWindowsGui;
  uint32_t size_of_headers = 0x400;
  ResourceTree tree;
};

// Offsets in an image made by MakeTestImage.
inline constexpr size_t kPeAt = 0x40;
inline constexpr size_t kOptionalHeaderAt = kPeAt + 24;
inline constexpr uint32_t kCodeRaw = 0x400;  // .text: 0x200 bytes at RVA 0x1000

std::string MakeTestImage(const TestImageLayout& layout);

// The resources of a launcher: string block 7, icon group 1 with pictures 1 and 2, a manifest
// and a version block. The data are static texts.
ResourceTree LauncherTree();

// The file offset of the resource section in an image made by MakeTestImage.
size_t ResourceSectionAt(const TestImageLayout& layout);

std::string ReadTestFile(const std::string& path);

}  // namespace vesk::image::test

#endif  // VESK_IMAGE_TEST_IMAGE_H_
