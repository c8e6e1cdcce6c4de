// The extraction writer on POSIX systems: every folder is opened relative to the one before it
// with O_NOFOLLOW | O_DIRECTORY, and files are created with O_NOFOLLOW | O_EXCL, so no symbolic
// link on disk is ever followed below the extraction folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    if (file_ >= 0) close(file_);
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
  int CreateFile(int folder, const std::string& name, bool replace, std::string* err);
  void CloseFolders(size_t keep);
  int Folder() const { return folders_.empty() ? root_ : folders_.back().second; }

  int root_;
  // The folders of the file begun last, open; the next file reuses the ones it shares.
  std::vector<std::pair<std::string, int>> folders_;
  int file_ = -1;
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

int PosixExtractWriter::CreateFile(int folder, const std::string& name, bool replace,
                                   std::string* err) {
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0 || errno != EEXIST) {
    if (fd < 0) *err = Reason("cannot create " + shown_, errno);
    return fd;
  }
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *err = Reason("cannot create " + shown_, errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = shown_ + (S_ISLNK(st.st_mode) ? " exists as a symbolic link, not followed"
                                         : " exists and is not a regular file");
    return -1;
  }
  if (!replace) {
    *err = shown_ + " exists (--force replaces it)";
    return -1;
  }
  const int again = openat(folder, name.c_str(), kFlags | O_TRUNC);
  if (again < 0) *err = Reason("cannot replace " + shown_, errno);
  return again;
}

bool PosixExtractWriter::Begin(const std::vector<std::string>& segments, bool replace,
                               std::string* err) {
  if (!EnterFolders(segments, err)) return false;
  leaf_ = segments.back();
  shown_ += leaf_;
  Discard();
  file_ = CreateFile(Folder(), leaf_, replace, err);
  return file_ >= 0;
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

bool PosixExtractWriter::Commit(std::string* err) {
  const bool flushed = Flush(err);
  const int closed = close(file_);
  file_ = -1;
  if (flushed && closed != 0) *err = Reason("cannot write " + shown_, errno);
  return flushed && closed == 0;
}

bool PosixExtractWriter::Abandon(bool keep, std::string* err) {
  if (keep) Flush(err);
  close(file_);
  file_ = -1;
  Discard();
  if (keep) {
    if (renameat(Folder(), leaf_.c_str(), Folder(), (leaf_ + ".damaged").c_str()) == 0) return true;
    *err = Reason("cannot rename " + shown_ + " to " + shown_ + ".damaged", errno);
    return false;
  }
  if (unlinkat(Folder(), leaf_.c_str(), 0) == 0) return true;
  *err = Reason("cannot remove " + shown_, errno);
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
