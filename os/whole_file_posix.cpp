#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/file_identity_posix.h"
#include "os/whole_file.h"

namespace vesk {

namespace {

bool Fail(const char* call, int reason, std::string* err) {
  *err = std::string(call) + ": " + std::strerror(reason);
  return false;
}

bool ReadOpenFile(int fd, std::string* bytes, std::string* err, FileIdentity* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail("fstat", errno, err);
  if (!S_ISREG(st.st_mode)) {
    *err = "read: not a regular file";
    return false;
  }
  if (identity != nullptr) *identity = IdentityFromStat(st);
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  for (;;) {
    if (have == bytes->size()) bytes->resize(have + 4096 + have / 2);  // it grew meanwhile
    const ssize_t got = read(fd, bytes->data() + have, bytes->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail("read", errno, err);
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  bytes->resize(have);
  return true;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string* bytes, std::string* err, FileIdentity* identity) {
  // Not blocking, so that a FIFO is refused rather than waited on.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail("open", errno, err);
  const bool ok = ReadOpenFile(fd, bytes, err, identity);
  close(fd);
  return ok;
}

}  // namespace vesk
