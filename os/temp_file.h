// A file written under a temporary name beside its target and renamed over the target only once
// it is whole: the target is never seen half written, and a failure leaves it as it was.
//
// A program that is killed leaves its temporary behind. While a TempFile holds its temporary
// (from Hold or Create until it is renamed or removed) RemoveUnheldTemporaries in another process
// leaves it alone: on POSIX the temporary is locked (flock) through a descriptor of its own, on
// Windows the file's own sharing mode refuses its deletion while it is open.
#ifndef VESK_OS_TEMP_FILE_H_
#define VESK_OS_TEMP_FILE_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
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

  // Creates the temporary when there is none and holds it, for a file written elsewhere (opened
  // by its path after this). False with the system's reason, and no longer this file's.
  bool Hold(std::string* err);
  // For a file written here: creates (or empties) the temporary and holds it. False with the
  // system's reason, and no longer this file's.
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
  // Lets the temporary go once it is renamed or removed (files_posix.cpp, files_win32.cpp).
  void Release();

  std::string path_;
  std::FILE* file_ = nullptr;
  int write_error_ = 0;
  int hold_ = -1;  // the descriptor that holds the lock, on POSIX
};

// Removes the files in `folder` ("" for the current one) whose names `is_temporary` accepts and
// that no TempFile holds: the temporaries of programs that are no longer running.
void RemoveUnheldTemporaries(const std::string& folder,
                             const std::function<bool(std::string_view name)>& is_temporary);

// Moves `from` over `to`, replacing it.
bool MoveFileOver(const char* from, const char* to, std::string* err);
void RemoveFile(const char* path);

}  // namespace vesk

#endif  // VESK_OS_TEMP_FILE_H_
