// UTF-8 one code point at a time, for the page scanner, the word cutter and the snippets.
#ifndef VESK_VIEWER_UTF8_H_
#define VESK_VIEWER_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::viewer {

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

inline void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The code point at `text[*at]`, moving `*at` past it. A byte that begins no well-formed
// sequence gives kReplacementCharacter and moves one byte, so that any bytes (a query typed in
// another code page) can be walked without reading past the end.
uint32_t NextCodePoint(std::string_view text, size_t* at);

// True for a byte that begins a code point (not a continuation byte).
inline bool BeginsCodePoint(char byte) { return (static_cast<uint8_t>(byte) & 0xC0) != 0x80; }

// `text` with each byte that begins no well-formed sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text);

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_UTF8_H_
