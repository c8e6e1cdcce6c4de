/*
 * Gives stored entry names as UTF-8, converting only those that aren't already.
 */
#include "vesk/utf8_name.h"

#include "format/code_page.h"

namespace vesk::tool {

std::string NameToUtf8(std::string_view name) {
  return IsValidUtf8(name) ? std::string(name) : Windows1252ToUtf8(name);
}

}  // namespace vesk::tool
