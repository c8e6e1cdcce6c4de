#include <unistd.h>

#include "os/console.h"

namespace vesk::tool {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void SetStdoutBinary() {}

}  // namespace vesk::tool
