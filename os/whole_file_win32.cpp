#include <windows.h>

#include "os/file_identity_win32.h"
#include "os/system_reason.h"
#include "os/whole_file.h"

namespace vesk {

namespace {

bool Fail(const char* call, std::string* err) {
  *err = std::string(call) + ": " + SystemReason(GetLastError());
  return false;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string* bytes, std::string* err, FileIdentity* identity) {
  // Others may go on writing the file: it is only read.
  HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail("CreateFileA", err);
  bool ok = GetFileType(file) == FILE_TYPE_DISK;
  if (!ok) *err = "ReadFile: not a regular file";
  FileIdentity opened;
  if (ok && IdentifyHandle(file, &opened) && identity != nullptr) *identity = opened;
  bytes->clear();
  if (ok) bytes->reserve(static_cast<size_t>(opened.size));
  char buffer[1 << 16];
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      ok = Fail("ReadFile", err);
    } else if (got == 0) {
      break;
    } else {
      bytes->append(buffer, got);
    }
  }
  CloseHandle(file);
  return ok;
}

}  // namespace vesk
