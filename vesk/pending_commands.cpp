// Commands that are not built yet. Each moves to its own file when it is written.
#include <cstdio>

#include "commands.h"

namespace vesk::tool {

namespace {

// Unused while every command has its own file.
[[maybe_unused]] int NotYet(const char* name) {
  std::fprintf(stderr, "vesk %s: not available in this build\n", name);
  return kExitUsage;
}

}  // namespace

}  // namespace vesk::tool
