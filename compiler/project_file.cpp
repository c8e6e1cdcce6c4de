#include "compiler/project_file.h"

#include <cstring>
#include <new>

namespace vesk {

namespace {

constexpr char kOptions[] = "OPTIONS";
constexpr char kFiles[] = "FILES";
constexpr uint32_t kProgressRoom = 64;
constexpr uint32_t kFirstListRoom = 1024;

}  // namespace

void ProjectFile::GetCompiledFile(char* out) const {
  profiles_.ReadProfileString(kOptions, "Compiled file", "", out, kMaxPath, path_);
}

bool ProjectFile::GetDisplayProgress() const {
  // A value cut to fit the 64 bytes is never equal to either word.
  char value[kProgressRoom];
  profiles_.ReadProfileString(kOptions, "Display compile progress", "", value, sizeof value, path_);
  return text_.TextEqualsIgnoringCase(value, "yes") || text_.TextEqualsIgnoringCase(value, "true");
}

void ProjectFile::GetDefaultTopic(uint8_t out[kTopicFieldSize]) const {
  std::memset(out, 0, kTopicFieldSize);
  profiles_.ReadProfileString(kOptions, "Default topic", "default.htm",
                              reinterpret_cast<char*>(out), kTopicFieldSize, path_);
}

FileList ProjectFile::GetFileList() const {
  FileList list;
  for (uint32_t size = kFirstListRoom;; size *= 2) {
    // Doubling past 2 GiB would wrap; by then memory has run out anyway.
    if (size == 0) return FileList{};
    list.block.reset(new (std::nothrow) char[size]);
    if (list.block == nullptr) return FileList{};
    list.size = size;
    // A result of size - 2 means the lines may not all have fitted.
    if (profiles_.ReadProfileSection(kFiles, list.block.get(), size, path_) != size - 2) break;
  }
  return list;
}

}  // namespace vesk
