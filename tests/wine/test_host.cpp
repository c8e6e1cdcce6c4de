// A stand-in for the host in the Wine tests: it records the command line it
// was started with and ends. The record goes to the file named by
// VESK_TEST_HOST_RECORD, or else next to this program as <program>.cmdline.
// It is written under a temporary name and then renamed, so a reader never
// sees half a record.
#include <windows.h>

namespace {

bool RecordPath(char* path, DWORD size) {
  const DWORD length = GetEnvironmentVariableA("VESK_TEST_HOST_RECORD", path, size);
  if (length > 0 && length < size) return true;
  const DWORD own = GetModuleFileNameA(nullptr, path, size);
  if (own == 0 || own + 9 >= size) return false;
  lstrcatA(path, ".cmdline");
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH + 16];
  if (!RecordPath(path, MAX_PATH)) return 1;
  char temporary[MAX_PATH + 16];
  lstrcpyA(temporary, path);
  lstrcatA(temporary, ".tmp");

  const char* command_line = GetCommandLineA();
  HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, command_line, lstrlenA(command_line), &written, nullptr);
  CloseHandle(file);
  if (!ok || !MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) return 1;
  return 0;
}
