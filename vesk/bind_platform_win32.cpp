#include <windows.h>

#include "bind_platform.h"

namespace vesk::tool {

std::string OwnExecutablePath() {
  // MAX_PATH and its NUL; a longer path comes back cut, which is reported as unknown.
  char path[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path - 1) return "";
  return std::string(path, length);
}

}  // namespace vesk::tool
