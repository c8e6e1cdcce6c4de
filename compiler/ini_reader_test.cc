/*
 * Checks the INI reader's string and section lookups and the decoding of byte-order marks. Two
 * helpers give the reader a buffer of the stated room, filled with '#', and turn the result into
 * strings to compare. Tests about bytes behind the NUL call the reader directly and compare the
 * whole buffer.
 */
#include "compiler/ini_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// Were the NUL left out, the '#' filling would show up in the result. The default fallback differs
// from an empty value, so a key without a value and "name=" can be told apart.
std::string ReadString(const std::string& text, const char* section, const char* key,
                       uint32_t size = 260, const char* fallback = "(default)") {
  std::string out(size, '#');
  IniReadString(text, section, key, fallback, out.data(), size);
  return out.c_str();
}

// The lines of a section as a list, and the count the reader returned.
std::vector<std::string> ReadSection(const std::string& text, uint32_t size, uint32_t* count) {
  std::string out(size, '#');
  *count = IniReadSection(text, "FILES", out.data(), size);
  std::vector<std::string> lines;
  // Each step skips a line and its NUL; the empty string made by the second NUL ends the loop.
  for (const char* at = out.data(); *at != 0; at += lines.back().size() + 1) lines.emplace_back(at);
  return lines;
}

// Three quotes in a row lose one pair and leave the middle one; a lone quote is no pair and stays.
// In "[OPTIONS] trailing]" the name runs to the last bracket, so it is "OPTIONS] trailing" and the
// section asked for is not found.
TEST(IniReadStringTest, Values) {
  const struct {
    const char* text;
    const char* key;
    const char* expected;
  } cases[] = {
      {"[OPTIONS]\nCompiled file=out\\app.vesk\n", "Compiled file", "out\\app.vesk"},
      {"[options]\ncompiled FILE = out \n", "Compiled file", "out"},
      {"[OPTIONS]\r\nCompiled file=a b\r\n", "Compiled file", "a b"},
      {"[OPTIONS]\rCompiled file=cr\rNext=1\r", "Compiled file", "cr"},
      {"\t[OPTIONS]  \n  Compiled file\t=\t x y \t\n", "Compiled file", "x y"},
      {"[OPTIONS]\nCompiled file=\"quoted name\"\n", "Compiled file", "quoted name"},
      {"[OPTIONS]\nCompiled file='single'\n", "Compiled file", "single"},
      {"[OPTIONS]\nCompiled file=\"\"\"\n", "Compiled file", "\""},
      {"[OPTIONS]\nCompiled file=\"open only\n", "Compiled file", "\"open only"},
      {"[OPTIONS]\nCompiled file=\"mixed'\n", "Compiled file", "\"mixed'"},
      {"[OPTIONS]\nCompiled file=\"\n", "Compiled file", "\""},
      {"[OPTIONS]\nCompiled file=\n", "Compiled file", ""},
      {"[OPTIONS]\nCompiled file\n", "Compiled file", "(default)"},
      {"[OPTIONS]\nOther=1\n", "Compiled file", "(default)"},
      {"[FILES]\nCompiled file=wrong section\n", "Compiled file", "(default)"},
      {"", "Compiled file", "(default)"},
      {"[OPTIONS]\nCompiled file=first\nCompiled file=second\n", "Compiled file", "first"},
      {"[OPTIONS]\nA=1\n[OPTIONS]\nCompiled file=later\n", "Compiled file", "(default)"},
      {"[OPTIONS]\n;Compiled file=commented\n", "Compiled file", "(default)"},
      {"[OPTIONS]\nCompiled file=a=b\n", "Compiled file", "a=b"},
      {"[OPTIONS] trailing]\nCompiled file=last bracket\n", "Compiled file", "(default)"},
      {"[OPTIONS\nCompiled file=no bracket\n", "Compiled file", "(default)"},
      {"[OPTIONS]\nCompiled file=x\x1a\n", "Compiled file", "x"},
      // Any run of CR and LF ends a line, in a text that has both too.
      {"[OPTIONS]\rCompiled file=mixed\r\nNext=2\n", "Compiled file", "mixed"},
      {"[OPTIONS]\nCompiled file=a\rb\n", "Compiled file", "a"},
      {"[ OPTIONS ]\nCompiled file=trimmed name\n", "Compiled file", "trimmed name"},
      {"[\tOPTIONS]\nCompiled file=tab\n", "Compiled file", "tab"},
      {"[OPTIONS]\nCompiled file=be\0fore\n", "Compiled file", "be"},
      {"[OPTIONS]\nCompiled\0 file=x\n", "Compiled file", "(default)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadString(c.text, "OPTIONS", c.key), c.expected) << c.text;
  }
}

TEST(IniReadStringTest, NamesAskedForAreTrimmed) {
  const std::string text = "Top=above\n[OPTIONS]\nA=1\n";
  EXPECT_EQ(ReadString(text, " OPTIONS\t", "  A "), "1");
  // The keys above the first section are in the section without a name.
  EXPECT_EQ(ReadString(text, "", "Top"), "above");
  EXPECT_EQ(ReadString(text, "OPTIONS", "Top"), "(default)");
}

TEST(IniReadStringTest, Fallback) {
  const std::string text = "[OPTIONS]\nA=1\n";
  EXPECT_EQ(ReadString(text, "OPTIONS", "B", 260, "dflt  "), "dflt");
  // Trimming stops at one byte, so three spaces leave one.
  EXPECT_EQ(ReadString(text, "OPTIONS", "B", 260, "   "), " ");
  // The fallback is copied the same way as a value from the text, so it loses its quotes too.
  EXPECT_EQ(ReadString(text, "OPTIONS", "B", 260, "\"quoted\""), "quoted");
}

TEST(IniReadStringTest, NothingWrittenBehindTheNul) {
  for (const char* value : {"\"abcdef\"", "'abcdef'", "abcdef"}) {
    std::string out(16, '#');
    IniReadString(std::string("[O]\nQ=") + value + "\n", "O", "Q", "", out.data(), 16);
    // The length is given because the literal holds a NUL: 6 letters, the NUL and 9 untouched '#'
    // make 16.
    EXPECT_EQ(out, std::string("abcdef\0#########", 16)) << value;
  }
}

TEST(IniReadStringTest, CutToTheRoom) {
  const std::string text = "[OPTIONS]\nDisplay compile progress=yes please\nQ=\"abcdef\"\n";
  EXPECT_EQ(ReadString(text, "OPTIONS", "Display compile progress", 4), "yes");
  EXPECT_EQ(ReadString(text, "OPTIONS", "Display compile progress", 1), "");
  EXPECT_EQ(ReadString(text, "OPTIONS", "Q", 4), "abc");
  // Behind the opening quote are 7 bytes, and room 8 has space for them and the NUL, so dropping
  // the closing quote leaves all six letters.
  EXPECT_EQ(ReadString(text, "OPTIONS", "Q", 8), "abcdef");
  // The room ends right at the closing quote: it is cut, and the byte before it too.
  EXPECT_EQ(ReadString(text, "OPTIONS", "Q", 7), "abcde");
  EXPECT_EQ(ReadString(text, "OPTIONS", "Missing", 3, "default.htm"), "de");
}

TEST(IniReadSectionTest, LinesInOrder) {
  const std::string text =
      "[OPTIONS]\nA=1\n"
      "[files]\r\n"
      "  index.htm  \r\n"
      "\r\n"
      "css\\site.css\r\n"
      ";comment.htm\r\n"
      "a = b\r\n"
      "=value\r\n"
      "index.htm\r\n"
      "[NEXT]\nnot.htm\n"
      "[FILES]\nsecond.htm\n";
  uint32_t count = 0;
  // The walk ends at "[NEXT]", so the second "[FILES]" is not read; "=value" is kept because the
  // key before it has a name.
  const std::vector<std::string> lines = ReadSection(text, 1024, &count);
  const std::vector<std::string> expected = {"index.htm", "css\\site.css", "a=b", "=value",
                                             "index.htm"};
  EXPECT_EQ(lines, expected);
  // Each term is a line's length plus its NUL; the repeated index.htm counts twice, as lines are
  // not merged.
  EXPECT_EQ(count, 10u + 13 + 4 + 7 + 10);
}

TEST(IniReadSectionTest, LinesAsTheWindowsReaderSeesThem) {
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"[FILES]\ra\rb\nc\r\n\rd", {"a", "b", "c", "d"}},
      {"[ FILES ]\na\n[FILES]\nb\n", {"a"}},
      {"[FILES] junk\na\n", {"a"}},
      // A line without a name right after another one is dropped.
      {"[FILES]\n=one\n=two\n =three\na\n=four\n", {"=one", "a", "=four"}},
  };
  for (const auto& c : cases) {
    uint32_t count = 0;
    EXPECT_EQ(ReadSection(c.text, 1024, &count), c.lines) << c.text;
  }
  // A name or value ends at a NUL; a line that begins with one is blank.
  uint32_t count = 0;
  using namespace std::string_literals;
  // The s suffix keeps the bytes behind the first NUL, where a plain literal would be cut when
  // made a string.
  const std::string with_nuls = "[FILES]\na\0b\n\0\n\0x\nc=d\0e\n"s;
  EXPECT_EQ(ReadSection(with_nuls, 1024, &count), (std::vector<std::string>{"a", "c=d"}));
  EXPECT_EQ(count, 6u);
}

TEST(IniReadSectionTest, EmptyListIsTwoNuls) {
  for (const char* text : {"", "[FILES]\n", "[FILES]\n;comment\n", "[OTHER]\na\n"}) {
    std::string out(4, '#');
    EXPECT_EQ(IniReadSection(text, "FILES", out.data(), 4), 0u) << text;
    // Only the two NULs are written; the other two bytes keep their filling.
    EXPECT_EQ(out, std::string("\0\0##", 4)) << text;
  }
}

TEST(IniReadSectionTest, MissingSectionIsEmpty) {
  // Starts at 9 so that the 0 expected below must come from the reader.
  uint32_t count = 9;
  EXPECT_TRUE(ReadSection("[OPTIONS]\nA=1\n", 16, &count).empty());
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(ReadSection("", 16, &count).empty());
}

TEST(IniReadSectionTest, TooLittleRoomGivesSizeMinusTwo) {
  const std::string text = "[FILES]\naaaa\nbbbb\ncccc\n";  // 15 bytes with the NULs
  uint32_t count = 0;
  EXPECT_EQ(ReadSection(text, 1024, &count).size(), 3u);
  EXPECT_EQ(count, 15u);
  // 15 bytes and the final NUL fit in 16.
  EXPECT_EQ(ReadSection(text, 16, &count).size(), 3u);
  // A list counts as whole only when its bytes plus the final NUL are less than the room, and 16
  // is not less than 16. The cut then sets bytes 14 and 15 to NUL, which touches no letter, so all
  // three lines survive.
  EXPECT_EQ(count, 14u);
  // Filling exactly size - 2 bytes looks like a cut list, so the caller reads again.
  EXPECT_EQ(ReadSection(text, 17, &count).size(), 3u);
  EXPECT_EQ(count, 15u);
  const std::vector<std::string> cut = ReadSection(text, 12, &count);
  // Twelve bytes are copied, then the last two, "cc", become NULs.
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(cut, (std::vector<std::string>{"aaaa", "bbbb"}));
  const std::vector<std::string> mid = ReadSection(text, 8, &count);
  EXPECT_EQ(count, 6u);
  // The 6 bytes kept are "aaaa", its NUL and one letter of the next line: a cut can leave part of
  // a name.
  EXPECT_EQ(mid, (std::vector<std::string>{"aaaa", "b"}));
  // A cut list is the first size - 2 bytes of the whole, then two NULs.
  std::string out(9, '#');
  EXPECT_EQ(IniReadSection(text, "FILES", out.data(), 7), 5u);
  // The first NUL ends "aaaa"; the other two replace the "bb" copied there. The '#' bytes lie
  // outside the room of 7.
  EXPECT_EQ(out, std::string("aaaa\0\0\0##", 9));
}

TEST(DecodeProfileTextTest, ByteOrderMarks) {
  EXPECT_EQ(DecodeProfileText("\xEF\xBB\xBF[FILES]\na\n"), "[FILES]\na\n");
  // The surrogates D83D DE00 join to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four
  // bytes in UTF-8.
  EXPECT_EQ(DecodeProfileText(std::string("\xFF\xFE[\0F\0]\0\n\0\xE9\0\x3D\xD8\x00\xDE", 16)),
            "[F]\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(DecodeProfileText(std::string("\xFE\xFF\0[\0F\0]\0\n\0\xE9", 12)), "[F]\n\xC3\xA9");
  EXPECT_EQ(DecodeProfileText("plain"), "plain");
}

}  // namespace
}  // namespace vesk
