// How option values are compared: lstrcmpiA on Windows (text_win32.cpp), ASCII letters
// without regard to case elsewhere.
#ifndef VESK_COMPILER_TEXT_COMPARE_H_
#define VESK_COMPILER_TEXT_COMPARE_H_

#include <memory>
#include <string_view>

namespace vesk {

class TextCompare {
 public:
  virtual ~TextCompare() = default;
  // True when the two texts are equal without regard to case.
  virtual bool TextEqualsIgnoringCase(const char* a, const char* b) = 0;
};

// Equal when they differ at most in the case of ASCII letters.
bool AsciiEqualsIgnoringCase(std::string_view a, std::string_view b);

class AsciiTextCompare : public TextCompare {
 public:
  bool TextEqualsIgnoringCase(const char* a, const char* b) override {
    return AsciiEqualsIgnoringCase(a, b);
  }
};

}  // namespace vesk

#endif  // VESK_COMPILER_TEXT_COMPARE_H_
