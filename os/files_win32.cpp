#include <windows.h>

#include <string>

#include "os/file_identity_win32.h"
#include "os/files.h"
#include "os/system_reason.h"
#include "os/temp_file.h"

namespace vesk {

namespace {

class Win32ReadOnlyFile : public ReadOnlyFile {
 public:
  explicit Win32ReadOnlyFile(HANDLE handle) : handle_(handle) {}
  ~Win32ReadOnlyFile() override { CloseHandle(handle_); }

  bool Identify(FileIdentity* identity) override { return IdentifyHandle(handle_, identity); }
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, std::string* err) override {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(offset);
      where.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      if (!ReadFile(handle_, at, size, &got, &where) || got == 0) {
        *err = got == 0 ? "the file ends early" : SystemReason(GetLastError());
        return false;
      }
      at += got;
      offset += got;
      size -= got;
    }
    return true;
  }

 private:
  HANDLE handle_;
};

}  // namespace

const bool kUnchangedFileOpens = false;

bool CanWrite(const char* path, std::string* err) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return true;
  }
  *err = SystemReason(ERROR_ACCESS_DENIED);
  return false;
}

// The file system finds names without regard to case itself, and a package is written over a
// link there as over a file.
bool FindOutputOnDisk(const char* path, std::string* found, std::string*) {
  *found = path;
  return true;
}

// What refuses a replacement here (a read-only file, a file open elsewhere) refuses the
// package's own open too.
bool CanReplace(const char*, std::string*) { return true; }

// A new file takes its folder's permissions.
void CopyOwnerAndMode(const char*, const char*) {}

// The file's own sharing mode holds it: whoever opened it (CreateOutput, fopen) shares no
// deletion while it is open.
bool TempFile::Hold(std::string*) { return true; }

void TempFile::Release() {}

void RemoveUnheldTemporaries(const std::string& folder,
                             const std::function<bool(std::string_view name)>& is_temporary) {
  const std::string prefix = folder.empty() ? "" : folder + "\\";
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        is_temporary(found.cFileName)) {
      DeleteFileA((prefix + found.cFileName).c_str());  // refused while it is open
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

bool MoveFileOver(const char* from, const char* to, std::string* err) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  *err = SystemReason(GetLastError());
  return false;
}

void RemoveFile(const char* path) { DeleteFileA(path); }

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::unique_ptr<ReadOnlyFile> OpenReadOnly(const char* path, std::string* err) {
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *err = SystemReason(GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32ReadOnlyFile>(handle);
}

}  // namespace vesk
