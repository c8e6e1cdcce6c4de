/*
 * Builds small icon files in memory and checks both directions of the icon code. One test takes a
 * file through parsing, group building and reading the ids back, comparing the group byte for
 * byte. The other damages a sound file in one place per case and expects a refusal whose message
 * points at the right cause.
 */
#include "image/icon_file.h"

#include <gtest/gtest.h>

#include "format/byte_order.h"

namespace vesk::image {
namespace {

// An icon file with pictures of the given sizes, each filled with its number.
std::string IconFile(const std::vector<uint32_t>& sizes) {
  std::string file("\0\0\1\0", 4);
  file += static_cast<char>(sizes.size());
  file += '\0';
  // Picture data starts right after the directory. For sizes {5, 3} that is 6 + 32 = 38, the
  // second picture lies at 43, and the file is 46 bytes long.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * sizes.size());
  std::string pictures;
  for (size_t n = 0; n < sizes.size(); ++n) {
    uint8_t entry[16] = {
        static_cast<uint8_t>(16 * (n + 1)), static_cast<uint8_t>(16 * (n + 1)), 0, 0, 1, 0, 32, 0};
    PutLe32(entry + 8, sizes[n]);
    PutLe32(entry + 12, offset);
    file.append(reinterpret_cast<const char*>(entry), 16);
    pictures.append(sizes[n], static_cast<char>('1' + n));
    offset += sizes[n];
  }
  return file + pictures;
}

TEST(IconFileTest, PicturesAndTheirGroup) {
  const std::string file = IconFile({5, 3});
  std::vector<IconPicture> pictures;
  std::string err;
  ASSERT_TRUE(ParseIconFile(file, &pictures, &err)) << err;
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].data, "11111");
  EXPECT_EQ(pictures[1].data, "222");
  const std::string group = MakeGroupIcon(pictures, {4, 9});
  // The lengths are given because the literals contain NULs, which would otherwise end them early.
  // Each 14-byte entry is the file entry's first 12 bytes followed by its id, 4 or 9.
  EXPECT_EQ(group, std::string("\0\0\1\0\2\0", 6) +
                       std::string("\x10\x10\0\0\1\0\x20\0\5\0\0\0\4\0", 14) +
                       std::string("\x20\x20\0\0\1\0\x20\0\3\0\0\0\x9\0", 14));
  std::vector<uint16_t> ids;
  ASSERT_TRUE(GroupIconIds(group, &ids));
  EXPECT_EQ(ids, (std::vector<uint16_t>{4, 9}));
}

TEST(IconFileTest, RefusesWhatIsNotAnIcon) {
  const std::string good = IconFile({5, 3});
  // Patches a copy, so `good` stays intact for the other cases. In the offsets below, 6 is the
  // directory header, 16 skips the first entry, and 8 or 12 selects the size or offset field.
  const auto with32 = [&](size_t at, uint32_t value) {
    std::string file = good;
    PutLe32(reinterpret_cast<uint8_t*>(file.data()) + at, value);
    return file;
  };
  const struct {
    const char* what;
    std::string file;
    const char* words;
  } cases[] = {
      {"empty", "", "not an icon file"},
      {"a cursor", std::string("\0\0\2\0\1\0", 6) + good.substr(6), "not an icon file"},
      {"no pictures", std::string("\0\0\1\0\0\0", 6), "not an icon file"},
      {"entries cut", good.substr(0, 30), "not an icon file"},
      {"picture cut", good.substr(0, good.size() - 1), "picture 2"},
      {"picture offset past the end", with32(6 + 12, 0xfffffff0), "picture 1"},
      {"picture inside the directory", with32(6 + 12, 10), "picture 1"},
      {"empty picture", with32(6 + 16 + 8, 0), "picture 2"},
      {"size overflows", with32(6 + 8, 0xffffffff), "picture 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IconPicture> pictures;
    std::string err;
    EXPECT_FALSE(ParseIconFile(c.file, &pictures, &err));
    // The message must name the expected cause, so a case refused by a different check fails the
    // test.
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vesk::image
