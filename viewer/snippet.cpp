#include "viewer/snippet.h"

#include <algorithm>
#include <vector>

#include "viewer/utf8.h"
#include "viewer/words.h"

namespace vesk::viewer {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Where the snippet's word begins and ends in `text`: the first place where the most of
// `words` (different ones) are seen within a snippet's length, so that a page whose first match
// is in its navigation shows where the words are together. Both 0 when none is there.
void FindBest(std::string_view text, const std::vector<std::string>& words, size_t* begin,
              size_t* end) {
  struct Seen {
    size_t begin, end, word;
  };
  // Bounded, whatever the page: the matches past the first few thousand are not looked at.
  constexpr size_t kMaxSeen = 4096;
  std::vector<Seen> seen;
  WordCutter cutter(text);
  std::string_view word;
  size_t word_begin = 0;
  size_t word_end = 0;
  while (seen.size() < kMaxSeen && cutter.Next(&word, &word_begin, &word_end)) {
    const auto at = std::find(words.begin(), words.end(), word);
    if (at != words.end()) {
      seen.push_back({word_begin, word_end, static_cast<size_t>(at - words.begin())});
    }
  }
  *begin = *end = 0;
  std::vector<size_t> counts(words.size(), 0);
  size_t distinct = 0;
  size_t best = 0;
  size_t next = 0;
  for (size_t first = 0; first < seen.size(); ++first) {
    // The window holds seen[first, next): the matches within a snippet's length of `first`.
    while (next < seen.size() &&
           seen[next].end - seen[first].begin <= kSnippetChars - kSnippetLead) {
      if (counts[seen[next++].word]++ == 0) ++distinct;
    }
    if (distinct > best) {
      best = distinct;
      *begin = seen[first].begin;
      *end = seen[first].end;
    }
    if (--counts[seen[first].word] == 0) --distinct;
  }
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
  FindBest(text, words, &found, &found_end);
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
