#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "os/console.h"

namespace vesk {

// A console answers GetConsoleMode; a file, a pipe or the NUL device does not.
bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void SetStdoutBinary() {
  fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace vesk
