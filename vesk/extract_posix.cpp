// The extraction writer on POSIX systems: every folder is opened relative to the one before it
// with O_NOFOLLOW | O_DIRECTORY, so no symbolic link on disk is ever followed below the
// extraction folder. Each file is written to a new temporary file in its folder (O_EXCL) and
// renamed over its name when complete: an existing file, or a hard link to one elsewhere, is
// never written into, and an interrupted extraction leaves no half-written file under an
// entry's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "vesk/extract_path.h"
#include "vesk/extract_writer.h"

namespace vesk::tool {

PathRules PlatformPathRules() { return PathRules{}; }

namespace {

std::string Reason(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

class PosixExtractWriter final : public ExtractWriter {
 public:
  explicit PosixExtractWriter(int root) : root_(root) {}
  ~PosixExtractWriter() override {
    if (file_ >= 0) {
      close(file_);
      unlinkat(Folder(), temp_.c_str(), 0);
    }
    CloseFolders(0);
    close(root_);
  }

  bool Begin(const std::vector<std::string>& segments, bool replace, std::string* err) override;
  bool Commit(std::string* err) override;
  bool Abandon(bool keep, std::string* err) override;

 private:
  bool WriteAll(const uint8_t* data, size_t size, std::string* err) override;
  bool EnterFolders(const std::vector<std::string>& segments, std::string* err);
  int OpenFolder(int parent, const std::string& name, const std::string& shown, std::string* err);
  // Whether the file begun may be written: missing, or a regular file and `replace`.
  bool CheckTarget(bool replace, std::string* err) const;
  bool CreateTemporary(std::string* err);
  bool CloseTemporary(std::string* err);
  bool MoveInPlace(const std::string& name, bool replace);
  void CloseFolders(size_t keep);
  int Folder() const { return folders_.empty() ? root_ : folders_.back().second; }

  int root_;
  // The folders of the file begun last, open; the next file reuses the ones it shares.
  std::vector<std::pair<std::string, int>> folders_;
  int file_ = -1;  // the temporary file, in the folder of the file begun last
  std::string temp_;
  uint64_t temp_count_ = 0;
  bool replace_ = false;
  std::string leaf_;
  std::string shown_;  // the file's path under the folder, for messages
};

void PosixExtractWriter::CloseFolders(size_t keep) {
  while (folders_.size() > keep) {
    close(folders_.back().second);
    folders_.pop_back();
  }
}

int PosixExtractWriter::OpenFolder(int parent, const std::string& name, const std::string& shown,
                                   std::string* err) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
      *err = Reason("cannot make folder " + shown, errno);
      return -1;
    }
    fd = openat(parent, name.c_str(), kFlags);
  }
  if (fd >= 0) return fd;
  const int error = errno;
  struct stat st;
  if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    *err = shown + " is a symbolic link, not followed";
  } else if (error == ENOTDIR) {
    *err = shown + " is not a folder";
  } else {
    *err = Reason("cannot open folder " + shown, error);
  }
  return -1;
}

bool PosixExtractWriter::EnterFolders(const std::vector<std::string>& segments, std::string* err) {
  const size_t wanted = segments.size() - 1;
  size_t shared = 0;
  while (shared < folders_.size() && shared < wanted && folders_[shared].first == segments[shared])
    ++shared;
  CloseFolders(shared);
  shown_.clear();
  for (size_t i = 0; i < wanted; ++i) {
    shown_ += segments[i];
    if (i >= shared) {
      const int fd = OpenFolder(Folder(), segments[i], shown_, err);
      if (fd < 0) return false;
      folders_.emplace_back(segments[i], fd);
    }
    shown_ += '/';
  }
  return true;
}

bool PosixExtractWriter::CheckTarget(bool replace, std::string* err) const {
  struct stat st;
  if (fstatat(Folder(), leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    *err = Reason("cannot create " + shown_, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = shown_ + (S_ISLNK(st.st_mode) ? " exists as a symbolic link, not followed"
                                         : " exists and is not a regular file");
    return false;
  }
  if (!replace) {
    *err = shown_ + " exists (--force replaces it)";
    return false;
  }
  return true;
}

bool PosixExtractWriter::CreateTemporary(std::string* err) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (;;) {
    temp_ =
        ".vesk-extract-" + std::to_string(getpid()) + "-" + std::to_string(temp_count_++) + ".tmp";
    file_ = openat(Folder(), temp_.c_str(), kFlags, 0666);
    if (file_ >= 0) return true;
    if (errno != EEXIST) break;
  }
  *err = Reason("cannot create " + shown_, errno);
  return false;
}

bool PosixExtractWriter::Begin(const std::vector<std::string>& segments, bool replace,
                               std::string* err) {
  if (!EnterFolders(segments, err)) return false;
  leaf_ = segments.back();
  shown_ += leaf_;
  replace_ = replace;
  Discard();
  return CheckTarget(replace, err) && CreateTemporary(err);
}

bool PosixExtractWriter::WriteAll(const uint8_t* data, size_t size, std::string* err) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(file_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = Reason("cannot write " + shown_, errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool PosixExtractWriter::CloseTemporary(std::string* err) {
  const bool flushed = Flush(err);
  const int closed = close(file_);
  file_ = -1;
  if (flushed && closed != 0) *err = Reason("cannot write " + shown_, errno);
  return flushed && closed == 0;
}

// Puts the finished temporary in place of `name`: a file already there is replaced as a whole
// (a hard link to it elsewhere keeps the old bytes), never written into. Without `replace`, a
// file that appeared since Begin is kept.
bool PosixExtractWriter::MoveInPlace(const std::string& name, bool replace) {
#ifdef RENAME_NOREPLACE
  if (!replace) {
    if (renameat2(Folder(), temp_.c_str(), Folder(), name.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;  // else the file system cannot say
  }
#endif
  return renameat(Folder(), temp_.c_str(), Folder(), name.c_str()) == 0;
}

bool PosixExtractWriter::Commit(std::string* err) {
  if (!CloseTemporary(err)) {
    unlinkat(Folder(), temp_.c_str(), 0);
    return false;
  }
  if (MoveInPlace(leaf_, replace_)) return true;
  *err = errno == EEXIST
             ? shown_ + " exists (--force replaces it)"
             : Reason((replace_ ? "cannot replace " : "cannot create ") + shown_, errno);
  unlinkat(Folder(), temp_.c_str(), 0);
  return false;
}

bool PosixExtractWriter::Abandon(bool keep, std::string* err) {
  if (!keep) {
    close(file_);
    file_ = -1;
    Discard();
    if (unlinkat(Folder(), temp_.c_str(), 0) == 0) return true;
    *err = Reason("cannot remove the temporary file of " + shown_, errno);
    return false;
  }
  std::string write_err;
  CloseTemporary(&write_err);
  if (MoveInPlace(leaf_ + ".damaged", true)) return true;
  *err =
      Reason("cannot rename the temporary file of " + shown_ + " to " + shown_ + ".damaged", errno);
  unlinkat(Folder(), temp_.c_str(), 0);
  return false;
}

// The folder given on the command line is the user's own: links on the way to it are followed,
// and missing folders on the way are made.
int OpenRoot(const std::string& folder, std::string* err) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = open(folder.c_str(), kFlags);
  if (fd >= 0 || errno != ENOENT) {
    if (fd < 0) *err = Reason(folder, errno);
    return fd;
  }
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string prefix = folder.substr(0, at);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      *err = Reason("cannot make folder " + prefix, errno);
      return -1;
    }
    if (at == std::string::npos) break;
  }
  fd = open(folder.c_str(), kFlags);
  if (fd < 0) *err = Reason(folder, errno);
  return fd;
}

}  // namespace

std::unique_ptr<ExtractWriter> OpenExtractWriter(const std::string& folder, std::string* err) {
  const int root = OpenRoot(folder, err);
  if (root < 0) return nullptr;
  return std::make_unique<PosixExtractWriter>(root);
}

}  // namespace vesk::tool
