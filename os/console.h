// What the tool asks of the operating system besides files: one implementation per system,
// os/console_posix.cpp and os/console_win32.cpp, picked by the build.
#ifndef VESK_OS_CONSOLE_H_
#define VESK_OS_CONSOLE_H_

namespace vesk {

// True when standard error is a terminal (a console on Windows) rather than a file or a pipe.
bool StderrIsTerminal();
// Standard output passes bytes unchanged (Windows' C run-time would turn LF into CR LF).
void SetStdoutBinary();

}  // namespace vesk

#endif  // VESK_OS_CONSOLE_H_
