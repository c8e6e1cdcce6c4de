// What the compiler needs from the operating system, in four parts, each behind its own small
// interface with one implementation file per system:
//
//   file_system.h    the project, the package and the sources (File, MappedView)
//   profile_reader.h the INI reader
//   path_ops.h       path operations and the current directory
//   text_compare.h   option values compared without regard to case
//
// A Platform bundles one of each, so that a build hands one object around; it owns nothing.
// Its member functions forward to the parts, for callers that hold only the bundle. The parts
// keep state between calls (the POSIX sharing table, folder listings and project text), so one
// platform serves one thread at a time; a File may be used apart from it, but is opened and
// closed under the same rule.
#ifndef VESK_COMPILER_PLATFORM_H_
#define VESK_COMPILER_PLATFORM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "compiler/file_system.h"
#include "compiler/path_ops.h"
#include "compiler/profile_reader.h"
#include "compiler/text_compare.h"

namespace vesk {

class Platform {
 public:
  Platform(FileSystem& files, ProfileReader& profiles, PathOps& paths, TextCompare& text)
      : files_(files), profiles_(profiles), paths_(paths), text_(text) {}
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  FileSystem& files() const { return files_; }
  ProfileReader& profiles() const { return profiles_; }
  PathOps& paths() const { return paths_; }
  TextCompare& text() const { return text_; }

  std::unique_ptr<File> OpenProject(const char* path, std::string* err) {
    return files_.OpenProject(path, err);
  }
  std::unique_ptr<File> CreateOutput(const char* path, std::string* err) {
    return files_.CreateOutput(path, err);
  }
  std::unique_ptr<File> OpenSource(const char* path, std::string* err) {
    return files_.OpenSource(path, err);
  }

  void ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                         uint32_t size, const char* path) {
    profiles_.ReadProfileString(section, key, fallback, out, size, path);
  }
  uint32_t ReadProfileSection(const char* section, char* out, uint32_t size, const char* path) {
    return profiles_.ReadProfileSection(section, out, size, path);
  }

  bool GetCurrentDirectory(char* out) { return paths_.GetCurrentDirectory(out); }
  bool PathIsFileSpec(const char* path) { return paths_.PathIsFileSpec(path); }
  bool PathIsRelative(const char* path) { return paths_.PathIsRelative(path); }
  bool PathCombine(char* dest, const char* dir, const char* file) {
    return paths_.PathCombine(dest, dir, file);
  }
  bool PathAddBackslash(char* path, uint32_t size) { return paths_.PathAddBackslash(path, size); }
  bool PathCanonicalize(char* dest, const char* src) { return paths_.PathCanonicalize(dest, src); }
  void PathRemoveFileSpec(char* path) { paths_.PathRemoveFileSpec(path); }
  void PathAddExtension(char* path, const char* extension) {
    paths_.PathAddExtension(path, extension);
  }
  bool PathAppend(char* path, const char* more) { return paths_.PathAppend(path, more); }
  bool PathCopy(char* dest, const char* src) { return paths_.PathCopy(dest, src); }

  bool TextEqualsIgnoringCase(const char* a, const char* b) {
    return text_.TextEqualsIgnoringCase(a, b);
  }

 private:
  FileSystem& files_;
  ProfileReader& profiles_;
  PathOps& paths_;
  TextCompare& text_;
};

// The parts of the system the program was built for, owned by the platform returned
// (platform_posix.cpp, platform_win32.cpp).
std::unique_ptr<Platform> NewPlatform();

}  // namespace vesk

#endif  // VESK_COMPILER_PLATFORM_H_
