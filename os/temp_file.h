// A file written under a temporary name beside its target and renamed over the target only once
// it is whole: the target is never seen half written, and a failure leaves it as it was.
#ifndef VESK_OS_TEMP_FILE_H_
#define VESK_OS_TEMP_FILE_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

namespace vesk {

class TempFile {
 public:
  TempFile() = default;
  // `path` is the temporary's name; nothing is created yet.
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  // Removes the temporary unless it was renamed.
  ~TempFile() { Remove(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // The temporary is `path`, a file created elsewhere (it is still removed unless renamed).
  void Adopt(std::string path) {
    Remove();
    path_ = std::move(path);
  }

  // For a file written here: creates (or empties) the temporary. False with the system's reason.
  bool Create(std::string* err);
  bool Write(const void* data, size_t size, std::string* err);
  // Closes what Create opened; false with the reason of a write that failed on the way.
  bool Close(std::string* err);

  // Renames the temporary (closed first) over `target`. False with the system's reason, and the
  // temporary removed.
  bool RenameOver(const char* target, std::string* err);
  // Closes and removes the temporary; it is no longer this file's.
  void Remove();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  int write_error_ = 0;
};

// Moves `from` over `to`, replacing it.
bool MoveFileOver(const char* from, const char* to, std::string* err);
void RemoveFile(const char* path);

}  // namespace vesk

#endif  // VESK_OS_TEMP_FILE_H_
