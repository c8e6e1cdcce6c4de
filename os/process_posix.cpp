#include <unistd.h>

#include "os/process.h"

namespace vesk {

std::string OwnExecutablePath() {
  // Room for any path Linux resolves; a longer one is reported as unknown.
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return "";
  return std::string(path, static_cast<size_t>(length));
}

std::string CommandLineText(const std::string& text) { return text; }

}  // namespace vesk
