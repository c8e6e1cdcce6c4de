#include "viewer/words.h"

#include <algorithm>
#include <cstdint>

#include "viewer/utf8.h"

namespace vesk::viewer {

namespace {

// The characters beyond ASCII that end a word: spaces, punctuation and symbols, in the ranges
// where manuals meet them. Any other (letters of every script, combining marks) is part of one.
bool IsWordBreak(uint32_t code) {
  if (code < 0xC0) {
    // Latin-1's symbols, but for the ordinal indicators and the micro sign, which are letters.
    return code != 0xAA && code != 0xB5 && code != 0xBA;
  }
  if (code == 0xD7 || code == 0xF7) return true;  // × and ÷
  if (code >= 0x2000 && code <= 0x2BFF) {
    // General punctuation to miscellaneous symbols and arrows: dashes, quotation marks, "…",
    // currency, letterlike symbols, arrows, operators, box drawing, shapes, dingbats.
    return true;
  }
  if (code >= 0x2E00 && code <= 0x2E7F) return true;  // supplemental punctuation
  if (code >= 0x3000 && code <= 0x303F) return true;  // CJK punctuation, the ideographic space
  if (code >= 0xFE10 && code <= 0xFE6F) return code < 0xFE20 || code >= 0xFE30;  // forms
  if (code >= 0xFF01 && code <= 0xFF0F) return true;            // full-width punctuation
  if (code == 0xFEFF || code >= 0xFFF0) return code <= 0xFFFF;  // BOM, specials, U+FFFD
  if (code >= 0x1F000 && code <= 0x1FAFF) return true;          // emoji, playing cards, tiles
  return false;
}

// Simple lower case for the alphabets a manual in a European language uses.
uint32_t FoldCase(uint32_t code) {
  if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + 32 : code;
  if (code < 0x100) return code >= 0xC0 && code <= 0xDE && code != 0xD7 ? code + 0x20 : code;
  if (code < 0x180) {
    // Latin Extended-A pairs each capital with the small letter after it, but for the run from
    // Ĺ to Ň and that from Ź to Ž, where the capitals are odd.
    if (code == 0x130) return 'i';
    if (code == 0x178) return 0xFF;
    if (code == 0x17F) return 's';
    const bool odd_capitals = (code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E);
    if (code == 0x131 || code == 0x138 || code == 0x149) return code;
    return odd_capitals ? (code % 2 == 1 ? code + 1 : code) : (code % 2 == 0 ? code + 1 : code);
  }
  if (code >= 0x386 && code <= 0x3AB) {
    if (code >= 0x391 && code != 0x3A2) return code + 0x20;
    if (code == 0x386) return 0x3AC;
    if (code >= 0x388 && code <= 0x38A) return code + 0x25;
    if (code == 0x38C) return 0x3CC;
    if (code == 0x38E || code == 0x38F) return code + 0x3F;
    return code;
  }
  if (code == 0x3C2) return 0x3C3;  // final sigma
  if (code >= 0x400 && code <= 0x42F) return code < 0x410 ? code + 0x50 : code + 0x20;
  return code;
}

bool IsAsciiWordByte(uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_';
}

}  // namespace

bool WordCutter::Next(std::string_view* word, size_t* begin, size_t* end) {
  const size_t size = text_.size();
  folded_.clear();
  bool full = false;  // a character did not fit: the rest of the word is left out
  size_t start = at_;
  while (at_ < size) {
    const auto byte = static_cast<uint8_t>(text_[at_]);
    if (byte < 0x80) {
      // The common case, a byte at a time.
      if (IsAsciiWordByte(byte)) {
        full = full || folded_.size() == kMaxWordBytes;
        if (!full)
          folded_.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
        ++at_;
        continue;
      }
      if (!folded_.empty()) break;
      start = ++at_;
      continue;
    }
    size_t next = at_;
    const uint32_t code = NextCodePoint(text_, &next);
    if (IsWordBreak(code)) {
      if (!folded_.empty()) break;
      start = at_ = next;
      continue;
    }
    const size_t before = folded_.size();
    if (!full) AppendUtf8(FoldCase(code), &folded_);
    if (folded_.size() > kMaxWordBytes) {
      folded_.resize(before);  // a whole character or none
      full = true;
    }
    at_ = next;
  }
  if (folded_.empty()) return false;
  *word = folded_;
  if (begin != nullptr) *begin = start;
  if (end != nullptr) *end = at_;
  return true;
}

std::vector<std::string> QueryWords(std::string_view query) {
  std::vector<std::string> words;
  WordCutter cutter(query);
  std::string_view word;
  while (cutter.Next(&word)) {
    if (std::find(words.begin(), words.end(), word) == words.end()) words.emplace_back(word);
  }
  return words;
}

}  // namespace vesk::viewer
