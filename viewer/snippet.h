// The text shown under a search result: a stretch of the page's text around the first place
// where the most of the query's words are seen together, cut at word boundaries, with "…" where
// text was left out.
#ifndef VESK_VIEWER_SNIPPET_H_
#define VESK_VIEWER_SNIPPET_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::viewer {

// Characters (code points) a snippet holds at most, "…" aside; it starts about kSnippetLead of
// them before the word found, so that the word is seen in its sentence.
inline constexpr size_t kSnippetChars = 180;
inline constexpr size_t kSnippetLead = 60;

// `text` is a page's text (single spaces between words), `words` the query's folded words. A
// text without any of them gives its beginning.
std::string MakeSnippet(std::string_view text, const std::vector<std::string>& words);

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_SNIPPET_H_
