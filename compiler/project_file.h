// The one reader of the project (.hhp) file. Every call reads the file afresh, keeps no state
// and reports no error: a missing file, section or key gives the default.
#ifndef VESK_COMPILER_PROJECT_FILE_H_
#define VESK_COMPILER_PROJECT_FILE_H_

#include <cstdint>
#include <memory>

#include "compiler/package_format.h"
#include "compiler/platform.h"

namespace vesk {

// The FILES lines, each followed by a NUL, the whole ended by an empty string.
struct FileList {
  std::unique_ptr<char[]> block;
  uint32_t size = 0;
};

class ProjectFile {
 public:
  ProjectFile(ProfileReader& profiles, TextCompare& text, const char* path)
      : profiles_(profiles), text_(text), path_(path) {}
  ProjectFile(const Platform& platform, const char* path)
      : ProjectFile(platform.profiles(), platform.text(), path) {}

  // `Compiled file` of OPTIONS into a kMaxPath buffer, or "".
  void GetCompiledFile(char* out) const;
  // True when `Display compile progress` is "yes" or "true" in any case.
  bool GetDisplayProgress() const;
  // `Default topic` into a zero-filled field, or "default.htm".
  void GetDefaultTopic(uint8_t out[kTopicFieldSize]) const;
  // The FILES section, read again with twice the room until every line fits.
  FileList GetFileList() const;

 private:
  ProfileReader& profiles_;
  TextCompare& text_;
  const char* path_;
};

}  // namespace vesk

#endif  // VESK_COMPILER_PROJECT_FILE_H_
