// Commands that are not built yet. Each moves to its own file when it is written.
#include <cstdio>

#include "commands.h"

namespace vesk::tool {

namespace {

int NotYet(const char* name) {
  std::fprintf(stderr, "vesk %s: not available in this build\n", name);
  return kExitUsage;
}

}  // namespace

int RunServe(int, char**) { return NotYet("serve"); }
int RunHost(int, char**) { return NotYet("//vesk:"); }

}  // namespace vesk::tool
