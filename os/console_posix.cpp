/*
 * Answers the terminal question with isatty; binary output needs no work, as POSIX streams do not
 * translate line ends.
 */
#include <unistd.h>

#include "os/console.h"

namespace vesk {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void SetStdoutBinary() {}

}  // namespace vesk
