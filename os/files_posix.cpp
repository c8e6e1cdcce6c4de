#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

bool Fail(int error, std::string* err) {
  *err = std::strerror(error);
  return false;
}

// The folder of `path`: "" for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + '/' + name;
}

// Follows the symbolic links that `path` ends in, as an open of it would; a link that leads
// nowhere yet leads to the file an open would create.
bool FollowLinks(std::string* path, std::string* err) {
  constexpr int kMaxLinks = 40;  // as many as the system follows before ELOOP
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (links == kMaxLinks) return Fail(ELOOP, err);
    char target[PATH_MAX];
    const ssize_t length = readlink(path->c_str(), target, sizeof target);
    if (length < 0) return Fail(errno, err);
    if (length == sizeof target) return Fail(ENAMETOOLONG, err);
    const std::string to(target, static_cast<size_t>(length));
    *path = to[0] == '/' ? to : Join(FolderOf(*path), to);
  }
}

// Whether the caller may remove or replace any file in a sticky folder (CAP_FOWNER).
bool MayReplaceAnyonesFile() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool FindOutputOnDisk(const char* path, std::string* found, std::string* err) {
  struct stat st;
  if (stat(path, &st) == 0) {
    *found = path;
  } else if (errno != ENOENT) {
    return Fail(errno, err);
  } else {
    NameLookup lookup;
    if (!lookup.FindForCreate(path, found, err)) return false;
  }
  return FollowLinks(found, err);
}

const bool kUnchangedFileOpens = true;

// Opened rather than asked about (access): an append-only file passes access(W_OK) but refuses
// to be opened for writing, as the compiler's CreateOutput opens it.
bool CanWrite(const char* path, std::string* err) {
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(errno, err);
  close(fd);
  return true;
}

bool CanReplace(const char* path, std::string* err) {
  const std::string folder = FolderOf(path);
  const char* at = folder.empty() ? "." : folder.c_str();
  struct stat file;
  struct stat dir;
  if (lstat(path, &file) != 0 || stat(at, &dir) != 0) return true;  // the rename tells why
  const uid_t caller = geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && file.st_uid != caller && dir.st_uid != caller &&
      !MayReplaceAnyonesFile()) {
    return Fail(EPERM, err);
  }
  int flags = 0;
  const int fd = open(at, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = 0;  // a file system without them
    close(fd);
  }
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0 || Fail(EPERM, err);
}

void CopyOwnerAndMode(const char* from, const char* to) {
  struct stat st;
  if (stat(from, &st) != 0) return;
  // The owner first, as changing it clears the set-ID bits. A caller who may not give the file
  // away may still give it one of its own groups.
  if (chown(to, st.st_uid, st.st_gid) != 0 && chown(to, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // the caller's own stays
  }
  chmod(to, st.st_mode & 07777);
}

// The lock is taken through a descriptor of the temporary's own, so that it holds whatever
// else opens and closes the file. A build that removes leftovers may have taken this very file
// for one between its creation and its lock: then it is made again.
bool TempFile::Hold(std::string* err) {
  if (hold_ >= 0) return true;
  constexpr int kTries = 100;
  int error = EWOULDBLOCK;
  for (int tries = 0; tries < kTries; ++tries) {
    const int fd =
        open(path_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      break;
    }
    struct stat held;
    struct stat named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
        stat(path_.c_str(), &named) == 0 && SameFile(held, named)) {
      hold_ = fd;
      return true;
    }
    close(fd);
    usleep(10000);  // another build looks at it for a moment
  }
  path_.clear();
  return Fail(error, err);
}

void TempFile::Release() {
  if (hold_ >= 0) close(hold_);
  hold_ = -1;
}

// A temporary is removed only while this process holds its lock and it is still the file of
// that name: never one that a live TempFile holds, nor one made again meanwhile.
void RemoveUnheldTemporaries(const std::string& folder,
                             const std::function<bool(std::string_view name)>& is_temporary) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (!is_temporary(entry->d_name)) continue;
    const std::string path = Join(folder, entry->d_name);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && SameFile(held, named)) {
      unlink(path.c_str());
    }
    close(fd);
  }
  closedir(dir);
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
