#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "os/file_identity_posix.h"
#include "os/files.h"
#include "os/name_lookup_posix.h"
#include "os/temp_file.h"

namespace vesk {

namespace {

class PosixReadOnlyFile : public ReadOnlyFile {
 public:
  explicit PosixReadOnlyFile(int fd) : fd_(fd) {}
  ~PosixReadOnlyFile() override { close(fd_); }

  bool Identify(FileIdentity* identity) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    *identity = IdentityFromStat(st);
    return true;
  }
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, std::string* err) override {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
      const ssize_t got = pread(fd_, at, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        *err = got == 0 ? "the file ends early" : std::strerror(errno);
        return false;
      }
      at += got;
      offset += static_cast<uint64_t>(got);
      size -= static_cast<uint32_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::string OutputPathOnDisk(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 || errno != ENOENT) return path;
  NameLookup lookup;
  std::string found, err;
  return lookup.FindForCreate(path, &found, &err) ? found : path;
}

const bool kUnchangedFileOpens = true;

bool CanWrite(const char* path, std::string* err) {
  if (access(path, W_OK) == 0) return true;
  *err = std::strerror(errno);
  return false;
}

bool MoveFileOver(const char* from, const char* to, std::string* err) {
  // The two names are exchanged and the old file removed: `to` names one file or the other at
  // every moment, as with a rename over it, but ext4 does not start writing the new file out
  // (which it does when a rename replaces a file; docs/performance.md). Where the
  // exchange is not possible (no such file yet, another file system), a rename.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
    unlink(from);
    return true;
  }
  if (std::rename(from, to) == 0) return true;
  *err = std::strerror(errno);
  return false;
}

void RemoveFile(const char* path) { unlink(path); }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::unique_ptr<ReadOnlyFile> OpenReadOnly(const char* path, std::string* err) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *err = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixReadOnlyFile>(fd);
}

}  // namespace vesk
