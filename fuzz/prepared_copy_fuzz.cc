// vesk bind's image code over any bytes: as a whole launcher image, as an icon file, and as the
// resource section of a sound launcher image, where the directory's offsets are what is tried.
// It must refuse or make a copy that reads back with the package, never crash, hang or read
// outside the input.
#include <string>
#include <string_view>

#include "image/icon_file.h"
#include "image/pe_image.h"
#include "image/prepared_copy.h"
#include "image/resource_tree.h"
#include "image/test_image.h"

namespace {

using namespace vesk::image;

const std::string kPackage = "PGCF, a package's bytes";

void Bind(std::string_view launcher, const std::vector<IconPicture>* icon) {
  PreparedCopy copy;
  std::string err;
  if (MakePreparedCopy({launcher, kPackage, VersionInfo(), icon}, &copy, &err) !=
      PrepareError::kNone) {
    return;
  }
  const std::string bytes = copy.Join();
  PeImage image;
  ResourceTree tree;
  if (!ParsePeImage(bytes, &image, &err) || !ReadResourceTree(bytes, image, &tree, &err)) {
    __builtin_trap();
  }
  const ResourceLeaf* package = tree.Find(kTypeRcData, 1, kLanguageNeutral);
  if (package == nullptr || package->data != kPackage) __builtin_trap();
}

// A launcher image whose resource section is replaced by `section` (cut or padded to its size).
std::string WithResourceSection(std::string_view section) {
  static const test::TestImageLayout layout = [] {
    test::TestImageLayout launcher;
    launcher.tree = test::LauncherTree();
    return launcher;
  }();
  static const std::string base = test::MakeTestImage(layout);
  static const size_t at = test::ResourceSectionAt(layout);
  std::string image = base;
  image.replace(at, std::min(section.size(), image.size() - at),
                section.substr(0, image.size() - at));
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<IconPicture> icon;
  std::string err;
  const bool is_icon = ParseIconFile(bytes, &icon, &err);
  Bind(bytes, nullptr);
  const std::string image = WithResourceSection(bytes);
  Bind(image, is_icon ? &icon : nullptr);
  return 0;
}
