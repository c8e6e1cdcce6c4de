// A stand-in for the host in the Wine tests: it records the command line it
// was started with and ends. The record goes to the file named by
// VESK_TEST_HOST_RECORD, or else next to this program as <program>.cmdline.
//
// Like the real host, it then opens the file named after "//vesk:" and reads
// the package that file carries (RCDATA 1, language neutral); when there is
// one, its bytes go to <record>.package, written before the command line so
// that a reader who sees the record sees the package too.
//
// Each file is written under a temporary name and then renamed, so a reader
// never sees half a record.
#include <windows.h>

namespace {

constexpr char kOwnPathPrefix[] = "\"//vesk:";

bool RecordPath(char* path, DWORD size) {
  const DWORD length = GetEnvironmentVariableA("VESK_TEST_HOST_RECORD", path, size);
  if (length > 0 && length < size) return true;
  const DWORD own = GetModuleFileNameA(nullptr, path, size);
  if (own == 0 || own + 9 >= size) return false;
  lstrcatA(path, ".cmdline");
  return true;
}

bool WriteWhole(const char* path, const void* data, DWORD length) {
  char temporary[MAX_PATH + 32];
  lstrcpyA(temporary, path);
  lstrcatA(temporary, ".tmp");
  HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, data, length, &written, nullptr);
  CloseHandle(file);
  return ok && written == length && MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING);
}

// The launcher's path, the text between "//vesk: and the next double quote.
bool LauncherPath(const char* command_line, char* path, int size) {
  const int prefix = lstrlenA(kOwnPathPrefix);
  const char* start = command_line;
  for (;; ++start) {
    if (*start == '\0') return false;
    int same = 0;
    while (same < prefix && start[same] == kOwnPathPrefix[same]) ++same;
    if (same == prefix) break;
  }
  start += prefix;
  int length = 0;
  while (start[length] != '\0' && start[length] != '"') ++length;
  if (start[length] != '"' || length >= size) return false;
  lstrcpynA(path, start, length + 1);
  return true;
}

// Copies the launcher's RCDATA 1 to `record`; nothing when it carries none.
void RecordPackage(const char* command_line, const char* record) {
  char launcher[MAX_PATH + 16];
  if (!LauncherPath(command_line, launcher, sizeof launcher)) return;
  HMODULE image = LoadLibraryExA(launcher, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (image == nullptr) return;
  HRSRC found = FindResourceExA(image, MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(1),
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  if (found != nullptr) {
    const DWORD size = SizeofResource(image, found);
    HGLOBAL loaded = LoadResource(image, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (bytes != nullptr) WriteWhole(record, bytes, size);
  }
  FreeLibrary(image);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH + 16];
  if (!RecordPath(path, MAX_PATH)) return 1;
  const char* command_line = GetCommandLineA();

  char package[MAX_PATH + 32];
  lstrcpyA(package, path);
  lstrcatA(package, ".package");
  RecordPackage(command_line, package);

  return WriteWhole(path, command_line, lstrlenA(command_line)) ? 0 : 1;
}
