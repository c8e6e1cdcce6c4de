// Names written in a Windows ANSI code page, as projects written on Windows hold them, against
// the UTF-8 names of POSIX file systems.
#ifndef VESK_FORMAT_CODE_PAGE_H_
#define VESK_FORMAT_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace vesk {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);

// `text` read as Windows-1252 and written as UTF-8. The five bytes that code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same number,
// as Windows converts them.
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace vesk

#endif  // VESK_FORMAT_CODE_PAGE_H_
