#include "viewer/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "viewer/utf8.h"

namespace vesk::viewer {

namespace {

constexpr NamedReference kNamedReferences[] = {
#include "viewer/html_entities.inc"
};

// The longest name in the table, its semicolon included.
constexpr size_t kLongestName = 32;

// What HTML makes of numeric references to the C1 controls: the Windows-1252 characters of
// those bytes (0 where that code page has none, and the control stays).
constexpr uint16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const NamedReference* FindNamed(std::string_view name) {
  const auto* end = std::end(kNamedReferences);
  const auto* found = std::lower_bound(
      std::begin(kNamedReferences), end, name,
      [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  return found != end && found->name == name ? found : nullptr;
}

uint32_t ReplaceNumeric(uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
    return kReplacementCharacter;
  }
  if (code >= 0x80 && code < 0xA0 && kC1Replacements[code - 0x80] != 0) {
    return kC1Replacements[code - 0x80];
  }
  return code;
}

size_t DecodeNumeric(std::string_view text, std::string* out) {
  size_t at = 2;  // past "&#"
  const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
  if (hex) ++at;
  const size_t digits_at = at;
  uint32_t code = 0;
  for (; at < text.size(); ++at) {
    const int digit =
        hex ? HexValue(text[at]) : (text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : -1);
    if (digit < 0) break;
    // Beyond U+10FFFF it is U+FFFD however many digits follow; stop the value growing there.
    code = std::min<uint32_t>(code * (hex ? 16 : 10) + static_cast<uint32_t>(digit), 0x110000);
  }
  if (at == digits_at) return 0;
  if (at < text.size() && text[at] == ';') ++at;
  AppendUtf8(ReplaceNumeric(code), out);
  return at;
}

size_t DecodeNamed(std::string_view text, std::string* out) {
  size_t run = 1;
  while (run < text.size() && run <= kLongestName && IsAsciiAlnum(text[run])) ++run;
  if (run == 1) return 0;
  if (run < text.size() && text[run] == ';') {
    if (const NamedReference* found = FindNamed(text.substr(1, run))) {
      out->append(found->text);
      return run + 1;
    }
  }
  // Without its semicolon only a legacy name counts, the longest that begins the run.
  for (size_t end = run; end > 1; --end) {
    if (const NamedReference* found = FindNamed(text.substr(1, end - 1))) {
      out->append(found->text);
      return end;
    }
  }
  return 0;
}

}  // namespace

size_t DecodeCharacterReference(std::string_view text, std::string* out) {
  if (text.size() < 2) return 0;
  return text[1] == '#' ? DecodeNumeric(text, out) : DecodeNamed(text, out);
}

const NamedReference* NamedReferences(size_t* count) {
  *count = std::size(kNamedReferences);
  return kNamedReferences;
}

}  // namespace vesk::viewer
