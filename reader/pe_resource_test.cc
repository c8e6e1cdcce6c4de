// Packages carried by images as RCDATA 1: found through the image's own resource directory, and
// every broken pointer on the way reported with where it is.
#include <gtest/gtest.h>

#include <functional>

#include "reader/package.h"
#include "reader/test_package.h"

namespace vesk::reader::test {
namespace {

// One file of each stored form: 2000 equal bytes shrink, so index.htm goes in deflated, while
// "abc" would take 5 bytes as raw deflate and MakePackage keeps its 3 bytes as they are.
const std::vector<TestFile> kFiles = {{"index.htm", std::string(2000, 'x')}, {"a.txt", "abc"}};

TEST(Image, OpensThePackageItCarries) {
  const std::string package_bytes = MakePackage(kFiles);
  const TestImage image = MakeImage(package_bytes);
  std::string err;
  std::unique_ptr<Package> package = Package::Open(MemoryBytes(image.bytes), &err);
  // A null package has to end the test here, as the lines below dereference it.
  ASSERT_NE(package, nullptr) << err;
  EXPECT_TRUE(package->in_image());
  // A file offset, not an RVA: the section starts at 0x400 and the tree takes 88 bytes, so the
  // package begins at 0x458.
  EXPECT_EQ(package->package_offset(), image.package);
  // The exact length written in the data entry; the zeros that pad the section to a multiple of
  // 512 do not count.
  EXPECT_EQ(package->package_size(), package_bytes.size());
  EXPECT_EQ(package->file_size(), image.bytes.size());
  EXPECT_EQ(package->state(), State::kComplete) << package->problem();
  EXPECT_TRUE(package->Verify().empty());
  std::string data;
  // The entry is stored as "index.htm", so this lookup passes only if names match without regard
  // to case.
  ASSERT_TRUE(package->ReadEntry(*package->Find("INDEX.HTM"), &data, &err)) << err;
  EXPECT_EQ(data, kFiles[0].data);
}

// Offsets in the package are its own: a damaged package inside an image says so as one does
// alone.
TEST(Image, DamagedPackageInside) {
  std::string package_bytes = MakePackage(kFiles);
  // Byte 4 is the lowest byte of the little-endian version, so 0x00010004 becomes 0x00010009 while
  // the magic before it stays whole.
  package_bytes[4] = 9;
  std::string err;
  std::unique_ptr<Package> package =
      Package::Open(MemoryBytes(MakeImage(package_bytes).bytes), &err);
  ASSERT_NE(package, nullptr) << err;
  EXPECT_EQ(package->state(), State::kDamaged);
  EXPECT_EQ(package->problem(), "header: version 0x00010009 is not 0x00010004");
  // Damage in the version alone does not keep the index from being read: both entries are still
  // listed.
  EXPECT_EQ(package->entries().size(), 2u);
}

// One way to break a good image. `mutate` edits a copy through the offsets TestImage carries;
// `error` is looked for inside the message, so a case may give only part of it.
struct Case {
  const char* what;
  std::function<void(TestImage*)> mutate;
  std::string error;
};

// 24 bytes hold the longest 64-bit result: "0x", 16 digits and the closing NUL make 19.
std::string Hex(size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zx", value);
  return text;
}

TEST(Image, BrokenImages) {
  // The expected texts below take their offsets from this image, so the mutated images have to be
  // copies of it.
  const TestImage base = MakeImage(MakePackage(kFiles));
  // The cases follow the lookup: headers, section table, tree, data entry, package. A directory
  // has its named and id counts at +12 and +14, and its one entry at +16 with the target at +20.
  // The target's high bit means a directory and the rest is an offset from the root, so 0x80000000
  // alone is the root and 0x80000000 | 24 the type directory. A named count of 0xffff plus the one
  // id entry gives the 65536 entries of that message.
  const Case cases[] = {
      {"cut inside the DOS header", [](TestImage* i) { i->bytes.resize(20); },
       "image: cut off inside the DOS header"},
      {"PE header outside", [](TestImage* i) { Put32(&i->bytes, 0x3c, 0x7fffffff); },
       "image: PE header at file offset 0x7fffffff lies outside the file"},
      {"no PE signature", [](TestImage* i) { i->bytes[0x40] = 'X'; },
       "image: no PE signature at 0x40"},
      {"optional header magic", [](TestImage* i) { Put16(&i->bytes, 0x58, 0x999); },
       "image: optional header magic 0x999 is neither PE32 nor PE32+"},
      {"no resources", [](TestImage* i) { Put32(&i->bytes, i->resource_directory_entry, 0); },
       "image: carries no resources (data directory 2 is empty)"},
      {"two data directories", [](TestImage* i) { Put32(&i->bytes, 0x58 + 92, 2); },
       "image: no resource data directory (NumberOfRvaAndSizes 2)"},
      {"section table past the end", [](TestImage* i) { Put16(&i->bytes, 0x46, 60000); },
       "image: section table at file offset 0x138 (60000 sections) runs past the end of the file"},
      {"resource directory in no section",
       [](TestImage* i) { Put32(&i->bytes, i->resource_directory_entry, 0x9000); },
       "image: resource directory at RVA 0x9000 points outside the file"},
      {"section raw data outside the file",
       [](TestImage* i) { Put32(&i->bytes, i->section_table + 40 + 20, 0x7fffff00); },
       "image: resource directory at RVA 0x2000 points outside the file"},
      {"no type 10", [](TestImage* i) { Put32(&i->bytes, i->root + 16, 3); },
       "image: no resource RCDATA 1 (the resource directory has no type 10)"},
      {"type 10 has only a named entry",
       [](TestImage* i) {
         // The entry itself still holds id 1, but with the counts swapped it is a named entry, so
         // a search by id must pass it over.
         Put16(&i->bytes, i->type_dir + 12, 1);
         Put16(&i->bytes, i->type_dir + 14, 0);
       },
       "image: no resource RCDATA 1 (type 10 has no id 1)"},
      {"id 2 instead of 1", [](TestImage* i) { Put32(&i->bytes, i->type_dir + 16, 2); },
       "image: no resource RCDATA 1 (type 10 has no id 1)"},
      {"no language", [](TestImage* i) { Put16(&i->bytes, i->name_dir + 14, 0); },
       "image: RCDATA 1 has no language entry (directory at file offset " + Hex(base.name_dir) +
           ")"},
      {"entry points outside the file",
       [](TestImage* i) { Put32(&i->bytes, i->root + 20, 0x80000000u | 0x7ffffff0u); },
       "image: resource directory entry at file offset " + Hex(base.root + 16) +
           " points outside the file"},
      {"entry loops to the root",
       [](TestImage* i) { Put32(&i->bytes, i->type_dir + 20, 0x80000000u); },
       "image: resource directory entry at file offset " + Hex(base.type_dir + 16) +
           " loops back to the directory at file offset " + Hex(base.root)},
      {"entry loops to itself", [](TestImage* i) { Put32(&i->bytes, i->root + 20, 0x80000000u); },
       "loops back to the directory at file offset " + Hex(base.root)},
      {"language entry loops back",
       [](TestImage* i) { Put32(&i->bytes, i->name_dir + 20, 0x80000000u | 24); },
       "image: resource directory entry at file offset " + Hex(base.name_dir + 16) +
           " loops back to the directory at file offset " + Hex(base.type_dir)},
      {"data where a directory belongs", [](TestImage* i) { Put32(&i->bytes, i->root + 20, 72); },
       "names data where a directory belongs"},
      {"directory with more entries than the file",
       [](TestImage* i) { Put16(&i->bytes, i->root + 12, 0xffff); },
       "image: resource directory at file offset " + Hex(base.root) +
           " (65536 entries) runs outside the file"},
      {"data entry outside the file",
       [](TestImage* i) { Put32(&i->bytes, i->name_dir + 20, 0x7ffffff0u); },
       "image: resource directory entry at file offset " + Hex(base.name_dir + 16) +
           " points outside the file"},
      {"package larger than the section",
       [](TestImage* i) { Put32(&i->bytes, i->data_entry + 4, 0x100000); },
       "image: the data of RCDATA 1 (RVA 0x2058, 1048576 bytes, described at file offset " +
           Hex(base.data_entry) + ") lies outside the file"},
      {"RCDATA 1 is not a package", [](TestImage* i) { i->bytes[i->package] = 'X'; },
       "image: RCDATA 1 is not a package: it starts with \"XGCF\""},
      {"RCDATA 1 is too small", [](TestImage* i) { Put32(&i->bytes, i->data_entry + 4, 12); },
       "image: RCDATA 1 is not a package: 12 bytes, less than the 40-byte header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestImage image = base;
    c.mutate(&image);
    std::string err;
    // A broken image gives no Package at all, whereas a damaged package inside a good image still
    // opens, as State::kDamaged.
    EXPECT_EQ(Package::Open(MemoryBytes(image.bytes), &err), nullptr);
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vesk::reader::test
