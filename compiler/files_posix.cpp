// The project, the package and the sources on POSIX systems, with Windows' sharing rules kept
// by a ShareTable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "compiler/mapped_view_posix.h"
#include "compiler/platform_posix.h"
#include "compiler/share_table_posix.h"
#include "os/file_identity_posix.h"

namespace vesk {

namespace {

std::string Reason(int error) { return std::strerror(error); }

class PosixFile : public File {
 public:
  // Takes over `fd`, whose open the table has recorded.
  PosixFile(int fd, const struct stat& st, int access, int share, ShareTable& table)
      : fd_(fd), st_(st), access_(access), share_(share), table_(table) {}
  ~PosixFile() override {
    table_.Remove(st_, access_, share_);
    close(fd_);
  }

  bool Identify(FileIdentity* identity) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    *identity = IdentityFromStat(st);
    return true;
  }
  bool IdentifyAtOpen(FileIdentity* identity) override {
    *identity = IdentityFromStat(st_);
    return true;
  }
  bool GetSize(uint64_t* size, std::string* err) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return Fail(err);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  bool GetPosition(uint64_t* position, std::string* err) override {
    if (position_ < 0) {
      const off_t at = lseek(fd_, 0, SEEK_CUR);
      if (at < 0) return Fail(err);
      position_ = at;
    }
    *position = static_cast<uint64_t>(position_);
    return true;
  }
  bool SeekToStart(std::string* err) override {
    position_ = lseek(fd_, 0, SEEK_SET) == 0 ? 0 : -1;
    return position_ == 0 || Fail(err);
  }
  bool Read(void* buffer, uint32_t size, uint32_t* count, std::string* err) override {
    ssize_t got;
    do {
      got = read(fd_, buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(err);
    if (position_ >= 0) position_ += got;
    *count = static_cast<uint32_t>(got);
    return true;
  }
  bool Write(const void* data, uint32_t size, std::string* err) override {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t put = write(fd_, at, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        position_ = -1;
        return put == 0 ? (*err = Reason(ENOSPC), false) : Fail(err);
      }
      if (position_ >= 0) position_ += put;
      at += put;
      size -= static_cast<uint32_t>(put);
    }
    return true;
  }
  bool Truncate(uint64_t length, std::string* err) override {
    const auto at = static_cast<off_t>(length);
    position_ = ftruncate(fd_, at) == 0 && lseek(fd_, at, SEEK_SET) == at ? at : -1;
    return position_ >= 0 || Fail(err);
  }
  std::unique_ptr<MappedView> MapReadOnly(uint64_t size) override {
    return MapGuardedView(fd_, size);
  }

 private:
  static bool Fail(std::string* err) {
    *err = Reason(errno);
    return false;
  }

  int fd_;
  // Kept as reads, writes and moves change it, so that the builder's query for every file costs
  // no system call; -1 after a failure, when only the system knows it.
  off_t position_ = 0;
  struct stat st_;
  int access_;
  int share_;
  ShareTable& table_;
};

constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The folder is opened once a second source in a row lies in it (a project that jumps from
// folder to folder pays nothing for it); its handle only looks names up (O_PATH).
class PosixSourceFolder : public SourceFolder {
 public:
  ~PosixSourceFolder() override { Forget(); }
  void Forget() {
    if (fd >= 0) close(fd);
    fd = kNotOpened;
  }
  // The folder's handle when `path` lies in the same folder as the source before (opened now if
  // need be), with `*name` its name there; negative otherwise.
  int Reach(const char* source, const char** name) {
    const char* slash = std::strrchr(source, '/');
    if (slash == nullptr) return kNotOpened;
    const std::string_view in(source, static_cast<size_t>(slash + 1 - source));
    if (in != path) {
      Forget();
      path.assign(in);
      return kNotOpened;
    }
    if (fd == kNotOpened) {
      fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) fd = kUnopenable;
    }
    *name = slash + 1;
    return fd;
  }

  std::string path;  // the last source's folder, its final '/' included
  int fd = kNotOpened;
  static constexpr int kNotOpened = -1;
  static constexpr int kUnopenable = -2;  // found as written by none of its sources
};

// Every path is used as given first; only one that does not exist is looked up as Windows
// would (os/name_lookup_posix.h), so a project that matches the disk costs no more.
class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(NameLookup& lookup) : lookup_(lookup) {}

  std::unique_ptr<File> OpenProject(const char* path, std::string* err) override {
    int fd = open(path, O_RDONLY | kOpenFlags);
    if (fd < 0 && errno == ENOENT) {
      std::string found;
      if (!lookup_.Find(path, NameLookup::Names::kAsWritten, &found, err)) return nullptr;
      fd = open(found.c_str(), O_RDONLY | kOpenFlags);
    }
    if (fd < 0) return Refuse(err, Reason(errno));
    return Admit(fd, kShareRead, kShareRead, /*regular_only=*/true, err);
  }

  std::unique_ptr<File> CreateOutput(const char* path, std::string* err) override {
    // Not truncated on open: the file may turn out to be one that must not be written. Created
    // only when no file of the name exists in any case, which takes a look at the folder.
    int fd = open(path, O_WRONLY | kOpenFlags);
    if (fd < 0 && errno == ENOENT) {
      std::string found;
      if (!lookup_.FindForCreate(path, &found, err)) return nullptr;
      fd = open(found.c_str(), O_WRONLY | O_CREAT | kOpenFlags, 0666);
      if (fd >= 0) lookup_.Created(found);
    }
    if (fd < 0) return Refuse(err, Reason(errno));
    std::unique_ptr<File> file = Admit(fd, kShareWrite, 0, /*regular_only=*/false, err);
    if (file == nullptr) return nullptr;
    // An empty file is left alone: truncating one gains nothing, and on ext4 it marks the file as
    // one whose close must start writing out all of its data (for a 20 MB package, milliseconds).
    struct stat st;
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size != 0 && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      return Refuse(err, Reason(errno));
    }
    return file;
  }

  std::unique_ptr<File> OpenSource(const char* path, std::string* err) override {
    // Looked at before it is opened, so that a FIFO or a device is never opened.
    struct stat st;
    std::string found;
    if (stat(path, &st) != 0) {
      if (errno != ENOENT) return Refuse(err, Reason(errno));
      const std::lock_guard<std::mutex> lock(lookup_mutex_);
      if (!lookup_.Find(path, NameLookup::Names::kAlsoWindows1252, &found, err)) return nullptr;
      path = found.c_str();
      if (stat(path, &st) != 0) return Refuse(err, Reason(errno));
    }
    if (!S_ISREG(st.st_mode)) return Refuse(err, "not a regular file");
    const int fd = open(path, O_RDONLY | kOpenFlags);
    if (fd < 0) return Refuse(err, Reason(errno));
    return Admit(fd, kShareRead, kShareRead, /*regular_only=*/true, err);
  }

  std::unique_ptr<SourceFolder> NewSourceFolder() override {
    return std::make_unique<PosixSourceFolder>();
  }

  // Each folder of a long path is looked up again by every stat and open of it: most of the
  // time a small source takes. Whatever fails from the folder is left to OpenSource, so that
  // a missing name is looked up and reported as it would be.
  std::unique_ptr<File> OpenSourceNear(const char* path, SourceFolder* near,
                                       std::string* err) override {
    const char* name = nullptr;
    const int at = near == nullptr ? -1 : static_cast<PosixSourceFolder*>(near)->Reach(path, &name);
    struct stat st;
    if (at < 0 || fstatat(at, name, &st, 0) != 0) return OpenSource(path, err);
    if (!S_ISREG(st.st_mode)) return Refuse(err, "not a regular file");
    const int fd = openat(at, name, O_RDONLY | kOpenFlags);
    if (fd < 0) return Refuse(err, Reason(errno));
    return Admit(fd, kShareRead, kShareRead, /*regular_only=*/true, err);
  }

  bool IdentifyNear(const char* path, SourceFolder* near, FileIdentity* identity,
                    bool* regular) override {
    const char* name = nullptr;
    const int at = near == nullptr ? -1 : static_cast<PosixSourceFolder*>(near)->Reach(path, &name);
    struct stat st;
    if ((at < 0 ? stat(path, &st) : fstatat(at, name, &st, 0)) != 0) return false;
    *identity = IdentityFromStat(st);
    *regular = S_ISREG(st.st_mode);
    return true;
  }

 private:
  static std::unique_ptr<File> Refuse(std::string* err, std::string reason) {
    *err = std::move(reason);
    return nullptr;
  }

  std::unique_ptr<File> Admit(int fd, int access, int share, bool regular_only, std::string* err) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int error = errno;
      close(fd);
      return Refuse(err, Reason(error));
    }
    if (regular_only && !S_ISREG(st.st_mode)) {
      close(fd);
      return Refuse(err, "not a regular file");
    }
    if (!table_.Add(st, access, share)) {
      close(fd);
      return Refuse(err, kInUseByThisBuild);
    }
    return std::make_unique<PosixFile>(fd, st, access, share, table_);
  }

  NameLookup& lookup_;
  std::mutex lookup_mutex_;  // sources may be opened by several threads at once
  ShareTable table_;
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem(NameLookup& lookup) {
  return std::make_unique<PosixFileSystem>(lookup);
}

}  // namespace vesk
