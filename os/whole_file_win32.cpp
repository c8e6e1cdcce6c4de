#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "os/file_identity_win32.h"
#include "os/system_reason.h"
#include "os/whole_file.h"

namespace vesk {

namespace {

bool Fail(const char* call, std::string* err) {
  *err = std::string(call) + ": " + SystemReason(GetLastError());
  return false;
}

// Reads at most the size `file` had when it was identified.
bool ReadOpenFile(HANDLE file, std::string* bytes, std::string* err, FileIdentity* identity) {
  // A console, a pipe, a serial port or NUL: nothing whose end is known.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *err = "ReadFile: not a regular file";
    return false;
  }
  FileIdentity opened;
  if (!IdentifyHandle(file, &opened)) return Fail("GetFileInformationByHandle", err);
  if (identity != nullptr) *identity = opened;
  bool fits = opened.size <= bytes->max_size();
  if (fits) {
    try {
      bytes->resize(static_cast<size_t>(opened.size));
    } catch (const std::bad_alloc&) {
      bytes->clear();
      fits = false;
    }
  }
  if (!fits) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return Fail("ReadFile", err);
  }
  size_t have = 0;
  while (have < bytes->size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - have, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file, bytes->data() + have, want, &got, nullptr)) return Fail("ReadFile", err);
    if (got == 0) break;  // cut meanwhile
    have += got;
  }
  bytes->resize(have);
  return true;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string* bytes, std::string* err, FileIdentity* identity) {
  // Others may go on writing the file: it is only read.
  HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail("CreateFileA", err);
  const bool ok = ReadOpenFile(file, bytes, err, identity);
  CloseHandle(file);
  return ok;
}

}  // namespace vesk
