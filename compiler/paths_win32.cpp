// Path operations on Windows: the shell's path functions.
//
// They assume buffers of MAX_PATH (260) bytes. Every call is preceded by a length check, so that
// a result that would not fit is refused here instead of being cut or written past the end of
// the buffer.
#include <windows.h>
// After <windows.h>, which it needs.
#include <shlwapi.h>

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

#include "compiler/path_ops.h"

namespace vesk {

namespace {

static_assert(kMaxPath == MAX_PATH, "paths are held in MAX_PATH buffers");

bool Fits(size_t length) { return length < kMaxPath; }

size_t Length(const char* text) { return static_cast<size_t>(lstrlenA(text)); }

// A path that PathCombineA and PathAppendA put in place of the folder: drive-qualified or UNC.
bool IsFullPath(const char* path) {
  return (path[0] != 0 && path[1] == ':') || (path[0] == '\\' && path[1] == '\\');
}

class Win32PathOps : public PathOps {
 public:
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
};

}  // namespace

std::unique_ptr<PathOps> NewPathOps() { return std::make_unique<Win32PathOps>(); }

}  // namespace vesk
