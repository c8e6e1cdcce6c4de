// vesk-hhc: vesk build for the documentation generators that hand their project to a help
// compiler and read its exit status the other way round: 1 when the package was built
// complete, 0 when it was not. Doxygen's HHC_LOCATION names it. Everything else (the package,
// every message) is vesk build's own.
#include "vesk/commands.h"

int main(int argc, char** argv) {
  return vesk::tool::RunBuild(argc, argv) == vesk::tool::kExitOk ? 1 : 0;
}
