// Words as the search index cuts text into them, for technical manuals: a word is a run of
// letters, digits and '_' (push_back, std, 1252 and __gnu_cxx are one word each; std::vector is
// two), where any character beyond ASCII is a letter unless it is punctuation, a symbol or a
// space. Words are folded to lower case (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic),
// and cut to kMaxWordBytes, the same way in pages and in queries.
#ifndef VESK_VIEWER_WORDS_H_
#define VESK_VIEWER_WORDS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::viewer {

// Longer words (a digest, an encoded image) are cut to this many bytes, at a character's start.
inline constexpr size_t kMaxWordBytes = 64;

class WordCutter {
 public:
  explicit WordCutter(std::string_view text) : text_(text) {}

  // The next word, folded, in a buffer of the cutter's that the next call reuses; `begin` and
  // `end` are its bytes in the text. False after the last word.
  bool Next(std::string_view* word, size_t* begin = nullptr, size_t* end = nullptr);

 private:
  std::string_view text_;
  size_t at_ = 0;
  std::string folded_;
};

// The words of a query, folded, each once, in the order typed.
std::vector<std::string> QueryWords(std::string_view query);

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_WORDS_H_
