/*
 * Finds the program's own path and converts command-line text from the ANSI code page to UTF-8 by
 * way of UTF-16.
 */
#include <windows.h>

#include "os/process.h"

namespace vesk {

std::string OwnExecutablePath() {
  // MAX_PATH and its NUL; a longer path comes back cut, which is reported as unknown.
  char path[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path - 1) return "";
  return std::string(path, length);
}

std::string CommandLineText(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error.
  if (text.empty()) return text;
  const int size = static_cast<int>(text.size());
  // Each conversion runs twice, first without a buffer to learn the size. The explicit length
  // means no closing NUL is counted.
  const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (units <= 0) return text;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), units);
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return text;
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace vesk
