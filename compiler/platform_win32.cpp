// The platform on Windows: the ANSI file, mapping, profile and shell path functions.
//
// The sharing modes do the work that platform_posix.cpp does with its own table: the project is
// held open shared for reading only, so creating the package over it fails with a sharing
// violation and leaves it untouched; the package is held without sharing, so a FILES line that
// names it cannot be opened as a source.
//
// The shell path functions assume buffers of MAX_PATH (260) bytes. Every call is preceded by a
// length check, so that a result that would not fit is refused here instead of being cut or
// written past the end of the buffer.
#include <windows.h>
// After <windows.h>, which it needs.
#include <shlwapi.h>

#include <cstring>
#include <string>

// The interface's operations share their names with the TCHAR macros of <windows.h> and
// <shlwapi.h>; without these the class would be renamed in this file alone.
#undef GetCurrentDirectory
#undef PathAddBackslash
#undef PathAddExtension
#undef PathAppend
#undef PathCanonicalize
#undef PathCombine
#undef PathIsFileSpec
#undef PathIsRelative
#undef PathRemoveFileSpec

#include "platform.h"

namespace vesk {

namespace {

static_assert(kMaxPath == MAX_PATH, "paths are held in MAX_PATH buffers");

// The system's text for an error code, without its line break.
std::string Reason(DWORD error) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 &&
         (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "error " + std::to_string(error);
  return std::string(text, length);
}

bool Fail(std::string* err) {
  *err = Reason(GetLastError());
  return false;
}

bool Fits(size_t length) { return length < kMaxPath; }

size_t Length(const char* text) { return static_cast<size_t>(lstrlenA(text)); }

class Win32View : public MappedView {
 public:
  Win32View(HANDLE mapping, const void* data) : mapping_(mapping), data_(data) {}
  ~Win32View() override {
    UnmapViewOfFile(data_);
    CloseHandle(mapping_);
  }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(data_); }
  // A file with a mapping cannot be truncated, and the source is shared for reading only, so
  // the bytes under the view stay the file's.
  bool Intact() const override { return true; }

 private:
  HANDLE mapping_;
  const void* data_;
};

class Win32File : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override { CloseHandle(handle_); }

  HANDLE handle() const { return handle_; }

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
    // An empty file cannot be mapped; a view must fit in the address space.
    if (size == 0 || size > SIZE_MAX) return nullptr;
    HANDLE mapping =
        CreateFileMappingA(handle_, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                           static_cast<DWORD>(size), nullptr);
    if (mapping == nullptr) return nullptr;
    void* data = MapViewOfFileEx(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size), nullptr);
    if (data == nullptr) {
      CloseHandle(mapping);
      return nullptr;
    }
    return std::make_unique<Win32View>(mapping, data);
  }

 private:
  HANDLE handle_;
};

// Opens `path` with CreateFileA. Only files on disk are taken: a device name such as CON or
// NUL, or a pipe, would block or read nothing that belongs to the project.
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

std::unique_ptr<File> OpenDiskFile(const char* path, std::string* err) {
  std::unique_ptr<File> file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, err);
  if (file == nullptr) return nullptr;
  if (GetFileType(static_cast<Win32File*>(file.get())->handle()) != FILE_TYPE_DISK) {
    *err = "not a file on disk";
    return nullptr;
  }
  return file;
}

// A path that PathCombineA and PathAppendA put in place of the folder: drive-qualified or UNC.
bool IsFullPath(const char* path) {
  return (path[0] != 0 && path[1] == ':') || (path[0] == '\\' && path[1] == '\\');
}

class Win32Platform : public Platform {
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

  void ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                         uint32_t size, const char* path) override {
    GetPrivateProfileStringA(section, key, fallback, out, size, path);
  }

  uint32_t ReadProfileSection(const char* section, char* out, uint32_t size,
                              const char* path) override {
    return GetPrivateProfileSectionA(section, out, size, path);
  }

  bool GetCurrentDirectory(char* out) override {
    // The length returned is that of the directory, or the room it needs when it does not fit.
    const DWORD length = GetCurrentDirectoryA(kMaxPath, out);
    if (length == 0 || length >= kMaxPath) {
      out[0] = 0;
      return false;
    }
    return true;
  }

  bool PathIsFileSpec(const char* path) override { return PathIsFileSpecA(path) != FALSE; }

  bool PathIsRelative(const char* path) override { return PathIsRelativeA(path) != FALSE; }

  bool PathCombine(char* dest, const char* dir, const char* file) override {
    // PathCombineA joins before it canonicalises, so the join must fit.
    const size_t joined = IsFullPath(file) ? Length(file) : Length(dir) + 1 + Length(file);
    if (!Fits(joined) || PathCombineA(dest, dir, file) == nullptr) {
      dest[0] = 0;
      return false;
    }
    return true;
  }

  bool PathAddBackslash(char* path, uint32_t size) override {
    const size_t length = Length(path);
    if (length > 0 && path[length - 1] == '\\') return true;
    // The separator and the NUL must fit in `size`, and PathAddBackslashA takes no path
    // longer than MAX_PATH - 1 bytes.
    if (length + 2 > size || !Fits(length + 1)) return false;
    return PathAddBackslashA(path) != nullptr;
  }

  bool PathCanonicalize(char* dest, const char* src) override {
    // PathCanonicalizeA reads at most MAX_PATH bytes of its source.
    if (!Fits(Length(src)) || !PathCanonicalizeA(dest, src)) {
      dest[0] = 0;
      return false;
    }
    return true;
  }

  void PathRemoveFileSpec(char* path) override { PathRemoveFileSpecA(path); }

  void PathAddExtension(char* path, const char* extension) override {
    if (Fits(Length(path) + Length(extension))) PathAddExtensionA(path, extension);
  }

  bool PathAppend(char* path, const char* more) override {
    // PathAppendA drops the separators at the start of `more`, unless it is a UNC path.
    const char* rest = more;
    if (!IsFullPath(more)) {
      while (*rest == '\\') ++rest;
    }
    const size_t joined = IsFullPath(rest) ? Length(rest) : Length(path) + 1 + Length(rest);
    if (!Fits(joined) || !PathAppendA(path, more)) {
      path[0] = 0;
      return false;
    }
    return true;
  }

  bool PathCopy(char* dest, const char* src) override {
    if (!Fits(Length(src))) return false;
    lstrcpynA(dest, src, kMaxPath);
    return true;
  }

  bool TextEqualsIgnoringCase(const char* a, const char* b) override {
    return lstrcmpiA(a, b) == 0;
  }
};

}  // namespace

std::unique_ptr<Platform> NewPlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace vesk
