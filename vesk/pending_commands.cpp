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

int RunInfo(int, char**) { return NotYet("info"); }
int RunList(int, char**) { return NotYet("list"); }
int RunVerify(int, char**) { return NotYet("verify"); }
int RunExtract(int, char**) { return NotYet("extract"); }
int RunCat(int, char**) { return NotYet("cat"); }

}  // namespace vesk::tool
