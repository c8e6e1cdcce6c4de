/*
 * Checks the header parser on small images that the test helpers build in memory. One test reads a
 * sound PE32 and a sound PE32+ image and compares the fields and the RVA lookup. The next takes a
 * good image, damages one spot of a fresh copy per case and expects a refusal whose text names
 * that spot. The last feeds it shortened images. The damage offsets are those of the PE32 layout.
 */
#include "image/pe_image.h"

#include <gtest/gtest.h>

#include <functional>

#include "format/byte_order.h"
#include "image/test_image.h"

namespace vesk::image {
namespace {

using test::kOptionalHeaderAt;
using test::kPeAt;

void Put32(std::string* image, size_t at, uint32_t value) {
  PutLe32(reinterpret_cast<uint8_t*>(image->data()) + at, value);
}

TEST(PeImageTest, ReadsBothKindsOfOptionalHeader) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    test::TestImageLayout layout;
    layout.pe32_plus = plus;
    layout.tree = test::LauncherTree();
    const std::string file = test::MakeTestImage(layout);
    PeImage image;
    std::string err;
    ASSERT_TRUE(ParsePeImage(file, &image, &err)) << err;
    EXPECT_EQ(image.pe32_plus, plus);
    EXPECT_EQ(image.machine, plus ? kMachineAmd64 : kMachineI386);
    EXPECT_EQ(image.file_alignment, 0x200u);
    EXPECT_EQ(image.section_alignment, 0x1000u);
    ASSERT_EQ(image.sections.size(), 3u);
    EXPECT_EQ(image.sections[2].name, ".rsrc");
    EXPECT_EQ(image.Directory(kDirectoryResource).address, 0x3000u);
    // The resource section is the last one and its raw data closes the file, so a gap or a tail in
    // the built image would show here.
    EXPECT_EQ(image.RawEnd(), file.size());
    uint64_t offset = 0;
    EXPECT_TRUE(RvaToOffset(image, 0x3000, 16, &offset));
    EXPECT_EQ(offset, test::ResourceSectionAt(layout));
    EXPECT_FALSE(RvaToOffset(image, 0x3000, 0x10000, &offset));  // past its raw data
    EXPECT_FALSE(RvaToOffset(image, 0x800, 4, &offset));         // in the headers
  }
}

TEST(PeImageTest, RefusesDamagedHeaders) {
  test::TestImageLayout layout;
  layout.tree = test::LauncherTree();
  const std::string good = test::MakeTestImage(layout);
  const size_t opt = kOptionalHeaderAt;
  // A PE32 optional header with 16 directories takes 96 + 16 * 8 = 224 bytes, so the section table
  // starts here and the header of section n is at `table` + 40 * n.
  const size_t table = opt + 224;
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
    const char* words;
  };
  // `table + 40 + 12` is the second section's VirtualAddress and `table + 80 + 8` the third's
  // VirtualSize, where 0x3000 + 0xfffff000 = 0x100002000 no longer fits in 32 bits. The expected
  // words make sure that a case fails on its own check and not on another.
  const Case cases[] = {
      {"empty", [](std::string* f) { f->clear(); }, "no MZ header"},
      {"no MZ", [](std::string* f) { (*f)[0] = 'Z'; }, "no MZ header"},
      {"e_lfanew past the end", [](std::string* f) { Put32(f, 0x3c, 0x7fffffff); }, "e_lfanew"},
      {"no PE signature", [](std::string* f) { (*f)[kPeAt + 1] = 'X'; }, "no PE signature"},
      {"cut in the optional header", [](std::string* f) { f->resize(kPeAt + 100); },
       "optional header runs past"},
      {"unknown magic",
       [=](std::string* f) {
         (*f)[opt] = 0x0b;
         (*f)[opt + 1] = 0x03;
       },
       "magic"},
      {"optional header too small",
       [](std::string* f) {
         (*f)[kPeAt + 20] = 90;
         (*f)[kPeAt + 21] = 0;
       },
       "too small"},
      {"too many directories", [=](std::string* f) { Put32(f, opt + 92, 17); },
       "NumberOfRvaAndSizes"},
      {"file alignment not a power of two", [=](std::string* f) { Put32(f, opt + 36, 0x300); },
       "FileAlignment"},
      {"headers larger than the file", [=](std::string* f) { Put32(f, opt + 60, 0x100000); },
       "SizeOfHeaders"},
      {"no sections", [](std::string* f) { (*f)[kPeAt + 6] = 0; }, "no sections"},
      {"section table past the headers", [](std::string* f) { (*f)[kPeAt + 6] = 30; },
       "section table"},
      {"section data past the end", [](std::string* f) { f->resize(f->size() - 1); },
       "lies outside the file"},
      {"section data in the headers", [=](std::string* f) { Put32(f, table + 20, 0x100); },
       "lies outside the file"},
      {"sections overlap", [=](std::string* f) { Put32(f, table + 40 + 12, 0x1000); }, "overlaps"},
      {"section ends past 4 GiB", [=](std::string* f) { Put32(f, table + 80 + 8, 0xfffff000); },
       "4 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = good;
    c.damage(&file);
    PeImage image;
    std::string err;
    EXPECT_FALSE(ParsePeImage(file, &image, &err));
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
  }
}

TEST(PeImageTest, EveryCutOfAnImageIsRefused) {
  test::TestImageLayout layout;
  layout.tree = test::LauncherTree();
  const std::string good = test::MakeTestImage(layout);
  // The last section's raw data reaches the end of the file, so even a short cut must be refused.
  // A step of 7 shares no factor with the alignments, which puts cuts inside fields as well as
  // between them.
  for (size_t length = 0; length < good.size(); length += 7) {
    PeImage image;
    std::string err;
    EXPECT_FALSE(ParsePeImage(std::string_view(good).substr(0, length), &image, &err)) << length;
  }
}

}  // namespace
}  // namespace vesk::image
