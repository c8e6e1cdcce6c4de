// Entry names for --json, which speaks UTF-8. Packages store a name's bytes as the project
// wrote them: UTF-8, or a Windows code page, most often Windows-1252.
#ifndef VESK_VESK_UTF8_NAME_H_
#define VESK_VESK_UTF8_NAME_H_

#include <string>
#include <string_view>

#include "format/code_page.h"

namespace vesk::tool {

using vesk::IsValidUtf8;

// The name itself when it is valid UTF-8, otherwise its bytes read as Windows-1252 (the five
// bytes that code page leaves undefined become U+0081, U+008D, ... as Windows maps them).
std::string NameToUtf8(std::string_view name);

}  // namespace vesk::tool

#endif  // VESK_VESK_UTF8_NAME_H_
