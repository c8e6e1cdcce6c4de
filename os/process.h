// What vesk bind asks of the operating system: one implementation per system,
// os/process_posix.cpp and os/process_win32.cpp, picked by the build.
#ifndef VESK_OS_PROCESS_H_
#define VESK_OS_PROCESS_H_

#include <string>

namespace vesk {

// The full path of the running program, or "" when the system does not say.
std::string OwnExecutablePath();

// A text from the command line in UTF-8: as it is where arguments are UTF-8 already; from the
// ANSI code page on Windows, whose programs get their arguments in it.
std::string CommandLineText(const std::string& text);

}  // namespace vesk

#endif  // VESK_OS_PROCESS_H_
