/*
 * Checks the version block writer and its helpers. One test compares a complete block with a
 * stored file, another probes the size limit and error texts, and two run tables of accepted and
 * rejected inputs through the version parser and the UTF-8 converter. In the tables, outputs are
 * compared only for accepted inputs, since a failed call can leave partial results.
 */
#include "image/version_block.h"

#include <gtest/gtest.h>

#include "image/test_image.h"

namespace vesk::image {
namespace {

TEST(VersionBlockTest, SameBytesAsTheResourceCompiler) {
  // testdata/my_app_version.bin: the block that the resource compiler wrote for the copy prepared
  // with these texts, the description with quotes, a backslash and an umlaut.
  VersionInfo info;
  info.file_version = {3, 1, 4, 1592};
  info.product_version = {3, 1, 0, 0};
  info.company = "Harbour & Co.";
  // The escape \xa4 ends at the h because h is not a hex digit; a letter from a to f there would
  // be taken into it.
  info.description = "My App: \"offline\" timetables \\ F\xc3\xa4hre";
  info.internal_name = "My App";
  info.copyright = "Copyright (C) 2026 Harbour & Co. 100%";
  info.original_filename = "My App.exe";
  info.product_name = "My App's Timetables";
  std::string block, err;
  // ASSERT stops the test on failure, so the comparison below runs only on a completed block.
  ASSERT_TRUE(WriteVersionBlock(info, &block, &err)) << err;
  EXPECT_EQ(block, test::ReadTestFile(VESK_IMAGE_TESTDATA "/my_app_version.bin"));
}

TEST(VersionBlockTest, EmptyTextsAndLongOnes) {
  VersionInfo info;
  std::string block, err;
  ASSERT_TRUE(WriteVersionBlock(info, &block, &err)) << err;
  // The root's length is stored low byte first and must equal the block's size, as nothing follows
  // the root.
  EXPECT_EQ(static_cast<uint8_t>(block[0]) | (static_cast<uint8_t>(block[1]) << 8), block.size());
  // 30000 characters take 60000 bytes, which leaves room for the other nodes under the limit of
  // 65535.
  info.copyright = std::string(30000, 'c');
  EXPECT_TRUE(WriteVersionBlock(info, &block, &err)) << err;
  // Another 3000 characters add 6000 bytes; the two texts alone then take 66000, past the limit.
  info.company = std::string(3000, 'c');
  EXPECT_FALSE(WriteVersionBlock(info, &block, &err));
  EXPECT_NE(err.find("65535"), std::string::npos) << err;
  // Starting afresh drops the long texts, leaving the malformed product name as the sole cause of
  // failure.
  info = VersionInfo();
  info.product_name = "bad \xff text";
  EXPECT_FALSE(WriteVersionBlock(info, &block, &err));
  EXPECT_NE(err.find("ProductName"), std::string::npos) << err;
}

TEST(VersionBlockTest, FourPartVersions) {
  const struct {
    const char* text;
    bool ok;
    FourPartVersion version;
  } cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"65535.65535.65535.65535", true, {65535, 65535, 65535, 65535}},
      {"007.1.1.1", true, {7, 1, 1, 1}},
      {"65536.0.0.0", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..3.4", false, {}},
      {"1.2.3.", false, {}},
      {"", false, {}},
      {"1.2.3.-4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"99999999999999999999.0.0.0", false, {}},
  };
  for (const auto& c : cases) {
    FourPartVersion version{};
    EXPECT_EQ(ParseFourPartVersion(c.text, &version), c.ok) << c.text;
    // A rejected text such as "1.2.3" has already stored its first parts, so the array says
    // nothing useful then.
    if (c.ok) {
      EXPECT_EQ(version, c.version) << c.text;
    }
  }
  EXPECT_EQ(VersionText({3, 1, 4, 1592}), "3, 1, 4, 1592");
}

TEST(VersionBlockTest, Utf8ToUtf16) {
  const struct {
    std::string text;
    bool ok;
    std::string utf16;
  } cases[] = {
      {"A", true, std::string("A\0", 2)},
      {"\xc3\xa4", true, std::string("\xe4\0", 2)},
      {"\xe2\x82\xac", true, std::string("\xac\x20", 2)},
      {"\xf0\x9f\x98\x80", true, std::string("\x3d\xd8\x00\xde", 4)},
      {"\xc3", false, ""},              // cut
      {"\xc0\x80", false, ""},          // overlong NUL
      {"\xe0\x80\xaf", false, ""},      // overlong
      {"\xed\xa0\x80", false, ""},      // a surrogate
      {"\xf4\x90\x80\x80", false, ""},  // past U+10FFFF
      {"\x80", false, ""},              // a continuation alone
      {"a\xe2\x82", false, ""},         // cut at the end
  };
  for (const auto& c : cases) {
    std::string utf16;
    EXPECT_EQ(Utf8ToUtf16(c.text, &utf16), c.ok);
    // "a\xe2\x82" has its first letter converted before the cut sequence fails, so the output need
    // not be empty.
    if (c.ok) {
      EXPECT_EQ(utf16, c.utf16);
    }
  }
}

}  // namespace
}  // namespace vesk::image
