#include "format/code_page.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(CodePageTest, ValidUtf8) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"index.htm", true},
      {"caf\xC3\xA9.htm", true},    // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x8C\x8D", true},   // U+1F30D
      {"caf\xE9.htm", false},       // Windows-1252 é
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\x80", false},              // a lone continuation byte
      {"\xEF\xBB\xBF"
       "a",
       true},  // a byte-order mark is a character
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(CodePageTest, Windows1252ToUtf8) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain.htm", "plain.htm"},
      {"caf\xE9.htm", "caf\xC3\xA9.htm"},
      {"\x80", "\xE2\x82\xAC"},          // €
      {"\x9F", "\xC5\xB8"},              // Ÿ
      {"\x81\x8D", "\xC2\x81\xC2\x8D"},  // undefined: the control characters
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Windows1252ToUtf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vesk
