/*
 * Decodes UTF-8 strictly, one sequence per call, and repairs broken text with the same decoder,
 * which marks a bad byte by its return value and a one-byte step together.
 */
#include "viewer/utf8.h"

namespace vesk::viewer {

uint32_t NextCodePoint(std::string_view text, size_t* at) {
  const size_t i = *at;
  // Read unchecked, so `*at` must be below text.size().
  const auto lead = static_cast<uint8_t>(text[i]);
  if (lead < 0x80) {
    *at = i + 1;
    return lead;
  }
  int length = 0;
  uint32_t code = 0;
  uint32_t least = 0;  // below it the form is overlong
  // C0 and C1 could only begin overlong forms, so they keep length 0, as a stray continuation byte
  // does.
  if (lead >= 0xC2 && lead < 0xE0) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4, code = lead & 0x07, least = 0x10000;
  }
  if (length == 0 || text.size() - i < static_cast<size_t>(length)) {
    *at = i + 1;
    return kReplacementCharacter;
  }
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      *at = i + 1;
      return kReplacementCharacter;
    }
    code = (code << 6) | (next & 0x3F);
  }
  // E0 80 80 gets here with code 0, below its least of 0x800, and is refused.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
    *at = i + 1;
    return kReplacementCharacter;
  }
  *at = i + static_cast<size_t>(length);
  return code;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    const size_t begin = i;
    const uint32_t code = NextCodePoint(text, &i);
    // A U+FFFD already in the text takes three bytes, so the step tells it from a failure.
    if (code == kReplacementCharacter && i == begin + 1) {
      AppendUtf8(kReplacementCharacter, &out);
    } else {
      out.append(text.data() + begin, i - begin);
    }
  }
  return out;
}

}  // namespace vesk::viewer
