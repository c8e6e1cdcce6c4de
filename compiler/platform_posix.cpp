// The platform on POSIX systems.
//
// Both '/' and '\' separate path segments, so a project written on Windows compiles unchanged;
// paths are made with '/'. A path is absolute when it begins with a separator.
//
// POSIX has no sharing modes, so this file keeps its own table of the files it holds open and
// refuses an open that Windows would refuse with a sharing violation. Files are told apart by
// device and inode, so another spelling, a symbolic link or a hard link is the same file.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ini_reader.h"
#include "platform.h"

namespace vesk {

namespace {

std::string Reason(int error) { return std::strerror(error); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Access and sharing, as bit sets.
constexpr int kRead = 1;
constexpr int kWrite = 2;

struct OpenFile {
  dev_t device;
  ino_t inode;
  int access;
  int share;
};

// The files this process holds open, with their access and sharing.
class ShareTable {
 public:
  // False when an open with `access` and `share` conflicts with one already held.
  bool Admits(const struct stat& st, int access, int share) const {
    for (const OpenFile& held : held_) {
      if (held.device != st.st_dev || held.inode != st.st_ino) continue;
      if ((access & ~held.share) != 0 || (held.access & ~share) != 0) return false;
    }
    return true;
  }
  void Add(const struct stat& st, int access, int share) {
    held_.push_back({st.st_dev, st.st_ino, access, share});
  }
  void Remove(const struct stat& st, int access, int share) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->device == st.st_dev && it->inode == st.st_ino && it->access == access &&
          it->share == share) {
        held_.erase(it);
        return;
      }
    }
  }

 private:
  std::vector<OpenFile> held_;
};

// A view whose file may shrink under it: reading a page past the new end raises SIGBUS. The
// handler puts a page of zeros in its place and marks the view damaged, so the read completes
// and the caller throws the result away. Only one view is open at a time.
struct GuardedRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  volatile sig_atomic_t damaged = 0;
};
GuardedRange g_guarded;
uintptr_t g_page_size = 4096;

void OnBusError(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (at >= g_guarded.begin && at < g_guarded.end) {
    void* page = reinterpret_cast<void*>(at & ~(g_page_size - 1));
    if (mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      g_guarded.damaged = 1;
      return;
    }
  }
  // Not ours: the default action, when the access is retried.
  signal(SIGBUS, SIG_DFL);
}

void InstallBusErrorHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

class PosixView : public MappedView {
 public:
  PosixView(void* data, size_t size) : data_(data), size_(size) {
    g_guarded.begin = reinterpret_cast<uintptr_t>(data);
    g_guarded.end = g_guarded.begin + size;
    g_guarded.damaged = 0;
  }
  ~PosixView() override {
    g_guarded.begin = g_guarded.end = 0;
    munmap(data_, size_);
  }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(data_); }
  bool Intact() const override { return g_guarded.damaged == 0; }

 private:
  void* data_;
  size_t size_;
};

class PosixFile : public File {
 public:
  PosixFile(int fd, const struct stat& st, int access, int share, ShareTable& table)
      : fd_(fd), st_(st), access_(access), share_(share), table_(table) {
    table_.Add(st_, access_, share_);
  }
  ~PosixFile() override {
    table_.Remove(st_, access_, share_);
    close(fd_);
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
    if (size == 0 || size > SIZE_MAX) return nullptr;
    InstallBusErrorHandler();
    void* data = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
    if (data == MAP_FAILED) return nullptr;
    return std::make_unique<PosixView>(data, static_cast<size_t>(size));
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

// Reads a whole regular file; false for a missing or special file.
bool ReadWholeFile(const char* path, std::string* text, struct stat* read_as) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat& st = *read_as;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    text->resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    for (;;) {
      if (have == text->size()) text->resize(have + 4096 + have / 2);  // it grew meanwhile
      const ssize_t got = read(fd, text->data() + have, text->size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      have += static_cast<size_t>(got);
    }
    text->resize(have);
  }
  close(fd);
  return ok;
}

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A build asks the project one question at a time, and asks for its file list with a room that
// doubles until the list fits; reading and parsing the file for each of them would make a large
// project cost more than linear time. So the text of the last file read, and the last section
// list made from it, are kept while the file stays the same version (device, inode, size, times
// of change), as the Windows profile functions keep theirs.
class ProfileCache {
 public:
  // The decoded text of `path`; empty for a missing or special file.
  const std::string& Text(const char* path) {
    struct stat now;
    if (stat(path, &now) != 0) {
      Forget();
      return text_;
    }
    if (valid_ && path_ == path && SameVersion(now, read_as_)) return text_;
    Forget();
    std::string raw;
    if (!ReadWholeFile(path, &raw, &read_as_)) return text_;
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

  bool valid_ = false;
  std::string path_;
  struct stat read_as_ {};
  std::string text_;
  bool has_list_ = false;
  std::string section_;
  std::string list_;
};

bool Fits(size_t length) { return length < kMaxPath; }

bool StoreOrEmpty(char* dest, const std::string& path) {
  if (!Fits(path.size())) {
    dest[0] = 0;
    return false;
  }
  std::memcpy(dest, path.c_str(), path.size() + 1);
  return true;
}

// Buffers that keep their room from one call to the next: a FILES line is joined to the project
// folder once for every file, which would otherwise cost a handful of allocations each time.
struct PathScratch {
  std::string joined;
  std::vector<std::string_view> segments;
  std::string out;
};

// Removes dot segments lexically (no symbolic link is followed) and writes '/' separators into
// scratch.out. A dot-dot segment at the root is dropped; a trailing separator stays.
void CanonicalInto(const char* path, PathScratch& scratch) {
  const bool absolute = IsSeparator(path[0]);
  std::vector<std::string_view>& segments = scratch.segments;
  segments.clear();
  const char* at = path;
  while (*at != 0) {
    while (IsSeparator(*at)) ++at;
    const char* end = at;
    while (*end != 0 && !IsSeparator(*end)) ++end;
    const std::string_view segment(at, static_cast<size_t>(end - at));
    if (segment == "..") {
      if (!segments.empty() && segments.back() != "..") {
        segments.pop_back();
      } else if (!absolute) {
        segments.push_back(segment);
      }
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = end;
  }
  std::string& out = scratch.out;
  out.clear();
  if (absolute) out += '/';
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  if (at > path && IsSeparator(at[-1]) && !segments.empty()) out += '/';
}

std::string Canonical(const char* path) {
  PathScratch scratch;
  CanonicalInto(path, scratch);
  return std::move(scratch.out);
}

class PosixPlatform : public Platform {
 public:
  std::unique_ptr<File> OpenProject(const char* path, std::string* err) override {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Refuse(err, Reason(errno));
    return Admit(fd, kRead, kRead, /*regular_only=*/true, err);
  }

  std::unique_ptr<File> CreateOutput(const char* path, std::string* err) override {
    // Not truncated on open: the file may turn out to be one that must not be written.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return Refuse(err, Reason(errno));
    std::unique_ptr<File> file = Admit(fd, kWrite, 0, /*regular_only=*/false, err);
    if (file == nullptr) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      return Refuse(err, Reason(errno));
    }
    return file;
  }

  std::unique_ptr<File> OpenSource(const char* path, std::string* err) override {
    // Looked at before it is opened, so that a FIFO or a device is never opened.
    struct stat st;
    if (stat(path, &st) != 0) return Refuse(err, Reason(errno));
    if (!S_ISREG(st.st_mode)) return Refuse(err, "not a regular file");
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Refuse(err, Reason(errno));
    return Admit(fd, kRead, kRead, /*regular_only=*/true, err);
  }

  void ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                         uint32_t size, const char* path) override {
    IniReadString(profiles_.Text(path), section, key, fallback, out, size);
  }

  uint32_t ReadProfileSection(const char* section, char* out, uint32_t size,
                              const char* path) override {
    return PlaceSectionList(profiles_.SectionList(path, section), out, size);
  }

  bool GetCurrentDirectory(char* out) override {
    if (getcwd(out, kMaxPath) != nullptr) return true;
    out[0] = 0;
    return false;
  }

  bool PathIsFileSpec(const char* path) override {
    for (; *path != 0; ++path) {
      if (IsSeparator(*path)) return false;
    }
    return true;
  }

  bool PathIsRelative(const char* path) override { return !IsSeparator(path[0]); }

  bool PathCombine(char* dest, const char* dir, const char* file) override {
    if (IsSeparator(file[0])) return StoreOrEmpty(dest, Canonical(file));
    return StoreOrEmpty(dest, Canonical((std::string(dir) + '/' + file).c_str()));
  }

  bool PathAddBackslash(char* path, uint32_t size) override {
    const size_t length = std::strlen(path);
    if (length > 0 && IsSeparator(path[length - 1])) return true;
    if (length + 2 > size) return false;
    path[length] = '/';
    path[length + 1] = 0;
    return true;
  }

  bool PathCanonicalize(char* dest, const char* src) override {
    return StoreOrEmpty(dest, Canonical(src));
  }

  void PathRemoveFileSpec(char* path) override {
    char* last = nullptr;
    for (char* at = path; *at != 0; ++at) {
      if (IsSeparator(*at)) last = at;
    }
    if (last == nullptr) {
      path[0] = 0;
    } else {
      last[last == path ? 1 : 0] = 0;  // the root keeps its separator
    }
  }

  void PathAddExtension(char* path, const char* extension) override {
    const size_t length = std::strlen(path);
    const char* segment = path;
    for (const char* at = path; *at != 0; ++at) {
      if (IsSeparator(*at)) segment = at + 1;
    }
    const char* dot = std::strrchr(segment, '.');
    if (dot != nullptr && std::strchr(dot, ' ') == nullptr) return;
    if (!Fits(length + std::strlen(extension))) return;
    std::strcat(path, extension);
  }

  bool PathAppend(char* path, const char* more) override {
    while (IsSeparator(*more)) ++more;  // a FILES line is always under the project folder
    scratch_.joined.assign(path);
    scratch_.joined += '/';
    scratch_.joined += more;
    CanonicalInto(scratch_.joined.c_str(), scratch_);
    return StoreOrEmpty(path, scratch_.out);
  }

  bool PathCopy(char* dest, const char* src) override {
    const size_t length = std::strlen(src);
    if (!Fits(length)) return false;
    for (size_t i = 0; i <= length; ++i) dest[i] = src[i] == '\\' ? '/' : src[i];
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
    if (!table_.Admits(st, access, share)) {
      close(fd);
      return Refuse(err, "the file is in use by this build (sharing violation)");
    }
    return std::make_unique<PosixFile>(fd, st, access, share, table_);
  }

  ShareTable table_;
  PathScratch scratch_;
  ProfileCache profiles_;
};

// Every file costs deflate's state (about 400 KiB in blocks of up to 128 KiB) and a compression
// buffer, allocated and freed again. By default glibc maps blocks of 128 KiB apart and hands the
// freed top of the heap back to the system, so each file would fault its pages in afresh, which
// for small files costs more than compressing them. Blocks under 256 KiB stay in the heap and up
// to 1 MiB of free heap is kept for the next file; larger compression buffers are still mapped
// apart and returned when freed, so the peak stays that of the largest file.
void KeepPerFileMemory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

}  // namespace

std::unique_ptr<Platform> NewPlatform() {
  KeepPerFileMemory();
  return std::make_unique<PosixPlatform>();
}

}  // namespace vesk
