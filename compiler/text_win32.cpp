// Option values compared as Windows compares them: lstrcmpiA, in the user's locale.
#include <windows.h>

#include "compiler/platform_win32.h"
#include "compiler/text_compare.h"

namespace vesk {

namespace {

class Win32TextCompare : public TextCompare {
 public:
  bool TextEqualsIgnoringCase(const char* a, const char* b) override {
    return lstrcmpiA(a, b) == 0;
  }
};

}  // namespace

std::unique_ptr<TextCompare> NewTextCompare() { return std::make_unique<Win32TextCompare>(); }

}  // namespace vesk
