// A file's bytes on POSIX: a regular file is mapped; a pipe or socket is read to its end once,
// up to kMaxPipedSize.
// Devices are refused: one such as /dev/zero has no end.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "reader/package.h"

namespace vesk::reader {

namespace {

class MappedFile : public ByteSource {
 public:
  MappedFile(void* data, uint64_t size) : data_(data), size_(size) {}
  ~MappedFile() override { munmap(data_, static_cast<size_t>(size_)); }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(data_); }
  uint64_t size() const override { return size_; }

 private:
  void* data_;
  uint64_t size_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::shared_ptr<const ByteSource> Fail(const char* call, const std::string& path,
                                       std::string* err) {
  *err = std::string(call) + " " + path + ": " + std::strerror(errno);
  return nullptr;
}

std::shared_ptr<const ByteSource> ReadToEnd(int fd, const std::string& path, std::string* err) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return MemoryBytes(std::move(bytes));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail("read", path, err);
    if (bytes.size() + static_cast<size_t>(got) > kMaxPipedSize) {
      *err = "read " + path + ": more than " + std::to_string(kMaxPipedSize >> 20) +
             " MiB from a pipe; save the package to a file and read that";
      return nullptr;
    }
    if (bytes.size() + static_cast<size_t>(got) > bytes.capacity()) {
      // Doubling, but never past the limit: the string's growth alone would take twice it.
      bytes.reserve(std::min<size_t>(kMaxPipedSize, 2 * bytes.capacity() + sizeof buffer));
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

std::shared_ptr<const ByteSource> OpenFileBytes(const std::string& path, std::string* err) {
  Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) return Fail("open", path, err);
  struct stat st;
  if (fstat(file.fd(), &st) != 0) return Fail("stat", path, err);
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return Fail("open", path, err);
  }
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return ReadToEnd(file.fd(), path, err);
  if (!S_ISREG(st.st_mode)) {
    *err = "open " + path + ": not a regular file";
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return MemoryBytes(std::string());  // an empty file cannot be mapped
  if (size > SIZE_MAX) {
    errno = EFBIG;
    return Fail("map", path, err);
  }
  void* data = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (data == MAP_FAILED) return Fail("map", path, err);
  return std::make_shared<MappedFile>(data, size);
}

}  // namespace vesk::reader
