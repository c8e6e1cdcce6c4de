// What the tool asks of the operating system besides files: one implementation per system,
// tool_platform_posix.cpp and tool_platform_win32.cpp, picked by the build.
#ifndef VESK_VESK_TOOL_PLATFORM_H_
#define VESK_VESK_TOOL_PLATFORM_H_

namespace vesk::tool {

// True when standard error is a terminal (a console on Windows) rather than a file or a pipe.
bool StderrIsTerminal();
// Standard output passes bytes unchanged (Windows' C run-time would turn LF into CR LF).
void SetStdoutBinary();

}  // namespace vesk::tool

#endif  // VESK_VESK_TOOL_PLATFORM_H_
