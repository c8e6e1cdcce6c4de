// The tool's pure pieces: where an entry may be extracted, names for JSON, the progress line.
#include <gtest/gtest.h>

#include "vesk/extract_path.h"
#include "vesk/progress.h"
#include "vesk/utf8_name.h"

namespace vesk::tool {
namespace {

struct PathCase {
  std::string name;
  bool windows;
  std::string expected;  // the segments joined with '|', or "refused"
};

// Turns either outcome into one string, so a table row can state it: "pages\about.htm" becomes
// "pages|about.htm", and a refusal becomes the word "refused".
std::string Resolve(const PathCase& c) {
  std::vector<std::string> segments;
  std::string why;
  if (!ResolveEntryPath(c.name, PathRules{c.windows}, &segments, &why)) {
    // A refusal has to come with a reason, since the caller has nothing else to show for it.
    EXPECT_FALSE(why.empty()) << c.name;
    return "refused";
  }
  std::string joined;
  for (const std::string& segment : segments) joined += (joined.empty() ? "" : "|") + segment;
  return joined;
}

TEST(ResolveEntryPath, KeepsEveryEntryInsideTheFolder) {
  const PathCase cases[] = {
      {"index.htm", false, "index.htm"},
      {"pages\\about.htm", false, "pages|about.htm"},
      {"pages/about.htm", false, "pages|about.htm"},
      {"a\\\\b//c", false, "a|b|c"},
      {".\\a\\.\\b", false, "a|b"},
      {"html\\..\\top.css", false, "top.css"},
      {"a\\b\\..\\..\\c", false, "c"},
      {"...", false, "..."},
      {"con", false, "con"},
      {"pages\\a:b", false, "pages|a:b"},
      {"\\abs.htm", false, "refused"},
      {"/etc/passwd", false, "refused"},
      {"\\\\server\\share\\x", false, "refused"},
      {"C:\\x.htm", false, "refused"},
      {"c:x.htm", false, "refused"},
      {"..\\up.htm", false, "refused"},
      {"../up.htm", false, "refused"},
      {"a\\..\\..\\up.htm", false, "refused"},
      {"a/b/../../../up.htm", false, "refused"},
      {"..", false, "refused"},
      {"a\\..", false, "refused"},
      {".", false, "refused"},
      {"", false, "refused"},
      {std::string("a\0b", 3), false, "refused"},
      // What Windows would read otherwise than as written.
      {"pages\\about.htm", true, "pages|about.htm"},
      {"pages\\a:b", true, "refused"},
      {"a\\b?.htm", true, "refused"},
      {"a\\b.", true, "refused"},
      {"a \\b", true, "refused"},
      {"...", true, "refused"},
      {"con", true, "refused"},
      {"pages\\NUL.txt", true, "refused"},
      {"com1.htm", true, "refused"},
      {"com10.htm", true, "com10.htm"},
      {"console.htm", true, "console.htm"},
  };
  // The same name can pass under one rule set and fail under the other: "con" and "pages\a:b" are
  // accepted without the Windows rules and refused with them.
  for (const PathCase& c : cases) {
    EXPECT_EQ(Resolve(c), c.expected) << "name " << c.name << (c.windows ? " (windows)" : "");
  }
}

TEST(PathKey, TreatsNamesAsWindowsFindsThem) {
  EXPECT_EQ(PathKey({"Pages", "About.HTM"}), PathKey({"pages", "about.htm"}));
  // The key has to keep the boundary between segments, or a file in a folder would collide with a
  // file whose name merely runs the two together.
  EXPECT_NE(PathKey({"pages", "about.htm"}), PathKey({"pagesabout.htm"}));
  EXPECT_NE(PathKey({"\xc4.htm"}), PathKey({"\xe4.htm"}));  // only ASCII folds
}

TEST(NameToUtf8, KeepsUtf8AndReadsAnythingElseAsWindows1252) {
  const std::pair<std::string, std::string> cases[] = {
      {"index.htm", "index.htm"},
      {"caf\xc3\xa9.htm", "caf\xc3\xa9.htm"},            // UTF-8 stays
      {"caf\xe9.htm", "caf\xc3\xa9.htm"},                // é in Windows-1252
      {"\x80\x9f\x81", "\xe2\x82\xac\xc5\xb8\xc2\x81"},  // € Ÿ and an undefined byte
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                  // overlong '/': not UTF-8
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},  // a surrogate: not UTF-8
      {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                          // a 4-byte sequence stays
      {"ab\xc3", "ab\xc3\x83"},                                          // cut short
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(NameToUtf8(name), expected) << name;
    // Checked apart from the expected bytes, because the result has to be valid UTF-8 whatever
    // bytes went in.
    EXPECT_TRUE(IsValidUtf8(NameToUtf8(name))) << name;
  }
}

TEST(ProgressBar, LineShowsBytesShareFilesRateAndTimeLeft) {
  EXPECT_EQ(ProgressBar::FormatLine("verify", 512, 2048, 0, 0, 0.05),
            "verify: 512 B / 2.0 KiB  25%");
  EXPECT_EQ(ProgressBar::FormatLine("extract", 10 << 20, 40 << 20, 3, 12, 2.0),
            "extract: 10.0 MiB / 40.0 MiB  25%, 3/12 files, 5.0 MiB/s, 0:06 left");
  EXPECT_EQ(ProgressBar::FormatLine("verify", 3ull << 30, 3ull << 30, 0, 0, 4.0),
            "verify: 3.0 GiB / 3.0 GiB 100%, 768.0 MiB/s");
  // A total of zero counts as done, which leaves no division by zero in the share.
  EXPECT_EQ(ProgressBar::FormatLine("verify", 0, 0, 0, 0, 1.0), "verify: 0 B / 0 B 100%");
}

}  // namespace
}  // namespace vesk::tool
