// The project, the package and the sources on Windows, through CreateFileA.
//
// The sharing modes do the work that files_posix.cpp does with its own table: the project is
// held open shared for reading only, so creating the package over it fails with a sharing
// violation and leaves it untouched; the package is held without sharing, so a FILES line that
// names it cannot be opened as a source.
#include <windows.h>

#include <string>

#include "compiler/mapped_view_win32.h"
#include "compiler/platform_win32.h"
#include "os/file_identity_win32.h"
#include "os/system_reason.h"

namespace vesk {

namespace {

bool Fail(std::string* err) {
  *err = SystemReason(GetLastError());
  return false;
}

class Win32File : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override { CloseHandle(handle_); }

  HANDLE handle() const { return handle_; }

  bool Identify(FileIdentity* identity) override { return IdentifyHandle(handle_, identity); }

  bool GetSize(uint64_t* size, std::string* err) override {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(handle_, &high);
    // INVALID_FILE_SIZE is also the low half of a valid size; only the error code tells.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return Fail(err);
    *size = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }

  bool GetPosition(uint64_t* position, std::string* err) override {
    LONG high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle_, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return Fail(err);
    *position = (static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low;
    return true;
  }

  bool SeekToStart(std::string* err) override {
    // Offset 0 is never INVALID_SET_FILE_POINTER, so that value alone means failure.
    if (SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      return Fail(err);
    }
    return true;
  }

  bool Read(void* buffer, uint32_t size, uint32_t* count, std::string* err) override {
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, size, &got, nullptr)) return Fail(err);
    *count = got;
    return true;
  }

  bool Write(const void* data, uint32_t size, std::string* err) override {
    DWORD put = 0;
    if (!WriteFile(handle_, data, size, &put, nullptr)) return Fail(err);
    if (put != size) {
      *err = "only " + std::to_string(put) + " of " + std::to_string(size) + " bytes written";
      return false;
    }
    return true;
  }

  bool Truncate(uint64_t length, std::string* err) override {
    LONG high = static_cast<LONG>(length >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(handle_, static_cast<LONG>(length), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return Fail(err);
    return SetEndOfFile(handle_) || Fail(err);
  }

  std::unique_ptr<MappedView> MapReadOnly(uint64_t size) override {
    return MapFileView(handle_, size);
  }

 private:
  HANDLE handle_;
};

// Opens `path` with CreateFileA.
std::unique_ptr<File> Open(const char* path, DWORD access, DWORD share, DWORD disposition,
                           std::string* err) {
  HANDLE handle =
      CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail(err);
    return nullptr;
  }
  return std::make_unique<Win32File>(handle);
}

// Only files on disk are taken: a device name such as CON or NUL, or a pipe, would block or
// read nothing that belongs to the project.
std::unique_ptr<File> OpenDiskFile(const char* path, std::string* err) {
  std::unique_ptr<File> file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, err);
  if (file == nullptr) return nullptr;
  if (GetFileType(static_cast<Win32File*>(file.get())->handle()) != FILE_TYPE_DISK) {
    *err = "not a file on disk";
    return nullptr;
  }
  return file;
}

class Win32FileSystem : public FileSystem {
 public:
  std::unique_ptr<File> OpenProject(const char* path, std::string* err) override {
    return OpenDiskFile(path, err);
  }
  std::unique_ptr<File> CreateOutput(const char* path, std::string* err) override {
    return Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS, err);
  }
  std::unique_ptr<File> OpenSource(const char* path, std::string* err) override {
    return OpenDiskFile(path, err);
  }
};

}  // namespace

std::unique_ptr<FileSystem> NewWin32FileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace vesk
