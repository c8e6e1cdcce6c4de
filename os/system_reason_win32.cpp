/*
 * Asks Windows for the text of an error code and trims the end of it, falling back to the number.
 */
#include <windows.h>

#include "os/system_reason.h"

namespace vesk {

std::string SystemReason(unsigned long error) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 &&
         (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
    --length;
  }
  // Covers both a code without text and a text that was nothing but blanks and line breaks.
  if (length == 0) return "error " + std::to_string(error);
  return std::string(text, length);
}

}  // namespace vesk
