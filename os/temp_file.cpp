/*
 * Writes a temporary file and moves it over its target, in the order Create, Write, RenameOver. An
 * empty path_ means that there is nothing left to remove.
 */
#include "os/temp_file.h"

#include <cerrno>
#include <cstring>

namespace vesk {

bool TempFile::Create(std::string* err) {
  if (!Hold(err)) return false;
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ != nullptr) return true;
  *err = std::strerror(errno);
  // Comes after the reason is saved, because its own calls may change errno.
  Remove();
  return false;
}

bool TempFile::Write(const void* data, size_t size, std::string* err) {
  if (size == 0 || std::fwrite(data, 1, size, file_) == size) return true;
  // Kept so that Close, and through it RenameOver, fails even if the caller passed over this
  // result.
  write_error_ = errno;
  *err = std::strerror(errno);
  return false;
}

bool TempFile::Close(std::string* err) {
  if (file_ == nullptr) return true;
  int reason = write_error_;
  // The first error is the one reported; later ones often only follow from it.
  if (std::fflush(file_) != 0 && reason == 0) reason = errno;
  if (std::fclose(file_) != 0 && reason == 0) reason = errno;
  file_ = nullptr;
  if (reason == 0) return true;
  *err = std::strerror(reason);
  return false;
}

bool TempFile::RenameOver(const char* target, std::string* err) {
  if (!Close(err) || !MoveFileOver(path_.c_str(), target, err)) {
    Remove();
    return false;
  }
  // Held until it has its new name: meanwhile no other build takes it for a leftover.
  Release();
  path_.clear();
  return true;
}

void TempFile::Remove() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!path_.empty()) RemoveFile(path_.c_str());
  Release();
  path_.clear();
}

}  // namespace vesk
