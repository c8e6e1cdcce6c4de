#include "viewer/snippet.h"

#include <algorithm>

#include "viewer/utf8.h"
#include "viewer/words.h"

namespace vesk::viewer {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Where the first of `words` begins and ends in `text`; both 0 when none is there.
void FindFirst(std::string_view text, const std::vector<std::string>& words, size_t* begin,
               size_t* end) {
  WordCutter cutter(text);
  std::string_view word;
  while (cutter.Next(&word, begin, end)) {
    if (std::find(words.begin(), words.end(), word) != words.end()) return;
  }
  *begin = *end = 0;
}

// `at` moved back over up to `count` characters.
size_t BackOver(std::string_view text, size_t at, size_t count) {
  while (at > 0 && count > 0) {
    --at;
    if (BeginsCodePoint(text[at])) --count;
  }
  return at;
}

// `at` moved on over up to `count` characters.
size_t On(std::string_view text, size_t at, size_t count) {
  while (at < text.size() && count > 0) {
    ++at;
    while (at < text.size() && !BeginsCodePoint(text[at])) ++at;
    --count;
  }
  return at;
}

}  // namespace

std::string MakeSnippet(std::string_view text, const std::vector<std::string>& words) {
  size_t found, found_end;
  FindFirst(text, words, &found, &found_end);
  size_t start = BackOver(text, found, kSnippetLead);
  if (start > 0 && text[start - 1] != ' ') {
    // On to the first word that begins whole; the word found itself when none does before it.
    const size_t space = text.find(' ', start);
    start = space != std::string_view::npos && space < found ? space + 1 : found;
  }
  size_t end = On(text, start, kSnippetChars);
  if (end < text.size() && text[end] != ' ') {
    // Back to the end of the last whole word, unless that would lose the word found.
    const size_t space = text.rfind(' ', end);
    if (space != std::string_view::npos && space >= found_end && space > start) end = space;
  }
  while (end > start && text[end - 1] == ' ') --end;
  std::string snippet;
  if (start > 0) snippet += kEllipsis;
  snippet.append(text.substr(start, end - start));
  if (end < text.size()) snippet += kEllipsis;
  return snippet;
}

}  // namespace vesk::viewer
