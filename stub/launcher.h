// The launcher's logic: finds the host registered as local server of
// HOST_CLSID and starts it with "//vesk:" and our own path, and our argument
// tail.
//
// Everything here is plain code over char buffers of fixed size. It calls the
// system only through a StubPlatform table, so it builds without <windows.h>
// and without any run-time library: platform_win32.cpp supplies the real
// table, the unit tests supply fakes that record what was asked.
#ifndef VESK_STUB_LAUNCHER_H_
#define VESK_STUB_LAUNCHER_H_

#include <stdint.h>

#include "resource.h"

// A class identifier with the field layout of the system's GUID.
struct StubGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// {3F1A7C2E-9B40-4D6A-8E15-C07B52D9A461}: the class under which the host is
// registered.
inline constexpr StubGuid HOST_CLSID = {
    0x3F1A7C2E, 0x9B40, 0x4D6A, {0x8E, 0x15, 0xC0, 0x7B, 0x52, 0xD9, 0xA4, 0x61}};

// Buffer sizes in bytes, each including the terminating NUL.
inline constexpr int kPathSize = 260;          // a path: 259 bytes and its NUL
inline constexpr int kClassKeyPathSize = 100;  // "CLSID\" and 38 characters: 44 used
// The parameter format adds 12 characters (four quotes, "//vesk:" and a
// blank), so own path and tail fit together up to 539 characters.
inline constexpr int kLaunchParametersSize = 552;
inline constexpr int kMessageSize = 260;       // one string of the string table
inline constexpr int kQuoteScratchSize = 261;  // a host path of up to 260 characters

// Status codes: 0 is success, negative is failure.
inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusClassNotRegistered = static_cast<int32_t>(0x800401F8u);
inline constexpr int32_t kStatusOutOfMemory = static_cast<int32_t>(0x8007000Eu);

// The status of a failed system call with error code `error`.
constexpr int32_t StatusFromSystemError(uint32_t error) {
  return static_cast<int32_t>(0x80070000u | (error & 0xFFFFu));
}

// What the shell is asked to start: the Win32 side puts these into the shell
// start record (every other member zero).
struct StubShellStart {
  const char* verb;
  const char* file;
  const char* parameters;
  int show;  // 1: show normally
};

// The system operations the launcher uses, each with the meaning of the ANSI
// call it stands for. Plain function pointers: the image has no run-time
// support for virtual calls.
struct StubPlatform {
  // GetCommandLineA: the whole command line, program name first.
  const char* (*get_command_line)();
  // CharNextA: the next character in the system code page; stays at the NUL.
  const char* (*char_next)(const char* position);
  // GetModuleFileNameA with no module: characters copied, 0 on failure.
  // A result equal to `size` means the path was cut to fit.
  uint32_t (*get_module_file_name)(char* buffer, uint32_t size);
  // StringFromCLSID: the braced text of a class identifier, to be released
  // with co_task_mem_free; returns a status.
  int32_t (*string_from_clsid)(const StubGuid& clsid, char16_t** text);
  // CoTaskMemFree.
  void (*co_task_mem_free)(void* memory);
  // RegOpenKeyExA under HKEY_CLASSES_ROOT, options 0, KEY_QUERY_VALUE:
  // 0 or a system error code.
  int32_t (*reg_open_class_key)(const char* path, void** key);
  // RegQueryValueA: the default value of `sub_key` into `value`, whose size in
  // bytes is `*size`; 0 on success.
  int32_t (*reg_query_value)(void* key, const char* sub_key, char* value, int32_t* size);
  // RegCloseKey.
  void (*reg_close_key)(void* key);
  // StrRChrA with no end position: the last `c` in `text`, or null.
  const char* (*str_r_chr)(const char* text, char c);
  // PathRemoveBlanksA: removes leading and trailing spaces in place.
  void (*path_remove_blanks)(char* text);
  // ShellExecuteExA: true when the shell accepted the start.
  bool (*shell_execute)(const StubShellStart& start);
  // LoadStringA into a buffer of `size` bytes: characters copied, 0 if missing.
  int (*load_string)(void* instance, unsigned id, char* buffer, int size);
  // MessageBoxA with no owner window and MB_OK.
  void (*message_box)(const char* text, const char* caption);
};

// The launcher's main routine; returns the exit code, which is always 0.
int StubMain(const StubPlatform& os, void* instance);

// The position in `command_line` where the arguments begin, after the program
// name and the blanks that follow it.
const char* GetArgumentTail(const StubPlatform& os, const char* command_line);

// Looks up the server of `clsid`: on success (0) `host_path` (kPathSize bytes)
// holds the executable and `*in_process` is 1 for an in-process server, 0 for
// a local one. A negative status leaves both unusable.
int32_t FindHostServer(const StubPlatform& os, const StubGuid& clsid, char* host_path,
                       int* in_process);

// The "/" or "-" that follows the last blank of `path`, or null.
char* CutSwitch(const StubPlatform& os, char* path);

// Removes the surrounding double quotes of `path` in place; drops whatever
// follows a closing quote.
void StripQuotes(char* path);

// Writes "\"//vesk:<own_path>\" \"<tail>\"" into `parameters` (`size` bytes).
// Returns false, writing nothing but an empty text, when it does not fit.
bool FormatLaunchParameters(const char* own_path, const char* tail, char* parameters, int size);

// Shows string `id` of our string table in a message box with an empty
// caption; shows nothing when the string cannot be loaded.
void ShowStringMessage(const StubPlatform& os, unsigned id);

#endif  // VESK_STUB_LAUNCHER_H_
