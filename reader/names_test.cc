// Names match as Windows finds files; Find gives the first of equal names, also among very many.
#include <gtest/gtest.h>

#include "reader/package.h"
#include "reader/test_package.h"

namespace vesk::reader::test {
namespace {

TEST(NamesMatch, AsWindowsFindsFiles) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"pages\\a.htm", "pages/a.htm", true},
      {"PAGES\\A.HTM", "pages/a.htm", true},
      {"Index.Htm", "index.htm", true},
      {"a.htm", "a.htm ", false},
      {"a.htm", "a.html", false},
      {"", "", true},
      {"pages\\a.htm", "pages\\\\a.htm", false},
      // Only ASCII letters fold: bytes above 0x7F match only themselves.
      {"\xc4.htm", "\xe4.htm", false},
      {"\xc4.htm", "\xc4.HTM", true},
      // '@' and '[' sit next to the letters and are not letters.
      {"@", "`", false},
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesMatch(c.a, c.b), c.match) << c.a << " / " << c.b;
    EXPECT_EQ(NamesMatch(c.b, c.a), c.match) << c.b << " / " << c.a;
  }
}

std::unique_ptr<Package> OpenBytes(const std::string& bytes) {
  std::string err;
  std::unique_ptr<Package> package = Package::Open(MemoryBytes(bytes), &err);
  EXPECT_NE(package, nullptr) << err;
  return package;
}

TEST(Find, FirstOfEqualNames) {
  const std::unique_ptr<Package> package = OpenBytes(MakePackage({{"a.txt", "first"},
                                                                  {"Pages\\B.htm", "b"},
                                                                  {"A.TXT", "second"},
                                                                  {"pages/b.htm", "b again"},
                                                                  {"c.txt", "c"}}));
  ASSERT_NE(package, nullptr);
  struct Case {
    const char* name;
    int number;  // -1: not found
  } cases[] = {{"a.txt", 0}, {"A.txt", 0}, {"pages/b.htm", 1}, {"PAGES\\B.HTM", 1},
               {"c.txt", 4}, {"c.tx", -1}, {"", -1},           {"b.htm", -1}};
  for (const Case& c : cases) {
    const Entry* entry = package->Find(c.name);
    if (c.number < 0) {
      EXPECT_EQ(entry, nullptr) << c.name;
    } else {
      ASSERT_NE(entry, nullptr) << c.name;
      EXPECT_EQ(entry->number, static_cast<uint32_t>(c.number)) << c.name;
    }
  }
}

// 200,000 entries in folders: each is listed in order and found by its name in another case
// and with the other separator.
TEST(Find, TwoHundredThousandEntries) {
  constexpr uint32_t kCount = 200000;
  std::vector<TestFile> files;
  files.reserve(kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    files.push_back({"dir" + std::to_string(i % 100) + "\\file" + std::to_string(i) + ".htm",
                     std::string(1, static_cast<char>('a' + i % 26)), false});
  }
  const std::unique_ptr<Package> package = OpenBytes(MakePackage(files, "index.htm", 1));
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->state(), State::kComplete) << package->problem();
  ASSERT_EQ(package->entries().size(), kCount);
  uint32_t found = 0;
  for (uint32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(package->entries()[i].name, files[i].name);
    std::string other = "DIR" + std::to_string(i % 100) + "/FILE" + std::to_string(i) + ".HTM";
    const Entry* entry = package->Find(other);
    if (entry != nullptr && entry->number == i) ++found;
  }
  EXPECT_EQ(found, kCount);
  EXPECT_EQ(package->Find("dir0\\file1.htm"), nullptr);  // file1 is in dir1
  EXPECT_EQ(package->total_size(), kCount);
}

}  // namespace
}  // namespace vesk::reader::test
