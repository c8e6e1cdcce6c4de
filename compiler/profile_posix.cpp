// The profile reader on POSIX systems: the project's text read whole and handed to ini_reader.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "compiler/ini_reader.h"
#include "compiler/platform_posix.h"
#include "os/file_identity.h"
#include "os/whole_file.h"

namespace vesk {

namespace {

// A build asks the project one question at a time, and asks for its file list with a room that
// doubles until the list fits; reading and parsing the file for each of them would make a large
// project cost more than linear time. So the text of the last file read, and the last section
// list made from it, are kept while the file stays the same version (device, inode, size, times
// of change), as the Windows profile functions keep theirs.
class ProfileCache {
 public:
  explicit ProfileCache(NameLookup& lookup) : lookup_(lookup) {}

  // The decoded text of `path`; empty for a missing or special file. A path that does not
  // exist as written is looked up as Windows would.
  const std::string& Text(const char* path) {
    FileIdentity now;
    std::string found;
    const char* on_disk = path;
    if (StatIdentity(path, &now) == FileKind::kMissing) {
      std::string ignored;
      if (errno != ENOENT || !lookup_.Find(path, NameLookup::Names::kAsWritten, &found, &ignored) ||
          StatIdentity(found.c_str(), &now) == FileKind::kMissing) {
        Forget();
        return text_;
      }
      on_disk = found.c_str();
    }
    if (valid_ && path_ == path && now == read_as_) return text_;
    Forget();
    std::string raw;
    std::string ignored;
    if (!ReadWholeFile(on_disk, &raw, &ignored, &read_as_)) return text_;
    text_ = DecodeProfileText(std::move(raw));
    path_ = path;
    valid_ = true;
    return text_;
  }

  const std::string& SectionList(const char* path, const char* section) {
    const std::string& text = Text(path);
    if (!valid_ || !has_list_ || section_ != section) {
      list_ = IniSectionList(text, section);
      section_ = section;
      has_list_ = valid_;
    }
    return list_;
  }

 private:
  void Forget() {
    valid_ = has_list_ = false;
    text_.clear();
    list_.clear();
  }

  NameLookup& lookup_;
  bool valid_ = false;
  std::string path_;
  FileIdentity read_as_;
  std::string text_;
  bool has_list_ = false;
  std::string section_;
  std::string list_;
};

class PosixProfileReader : public ProfileReader {
 public:
  explicit PosixProfileReader(NameLookup& lookup) : cache_(lookup) {}

  void ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                         uint32_t size, const char* path) override {
    IniReadString(cache_.Text(path), section, key, fallback, out, size);
  }

  uint32_t ReadProfileSection(const char* section, char* out, uint32_t size,
                              const char* path) override {
    return PlaceSectionList(cache_.SectionList(path, section), out, size);
  }

 private:
  ProfileCache cache_;
};

}  // namespace

std::unique_ptr<ProfileReader> NewPosixProfileReader(NameLookup& lookup) {
  return std::make_unique<PosixProfileReader>(lookup);
}

}  // namespace vesk
