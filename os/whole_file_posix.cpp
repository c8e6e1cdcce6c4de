#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "os/file_identity_posix.h"
#include "os/whole_file.h"

namespace vesk {

namespace {

constexpr char kNotRegular[] = "read: not a regular file";

bool Fail(const char* call, int reason, std::string* err) {
  *err = std::string(call) + ": " + std::strerror(reason);
  return false;
}

bool ReadOpenFile(int fd, std::string* bytes, std::string* err, FileIdentity* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail("fstat", errno, err);
  // Looked at again on the descriptor: the path may name something else since the stat.
  if (!S_ISREG(st.st_mode)) {
    *err = kNotRegular;
    return false;
  }
  if (identity != nullptr) *identity = IdentityFromStat(st);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > bytes->max_size()) return Fail("read", ENOMEM, err);
  try {
    bytes->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    bytes->clear();
    return Fail("read", ENOMEM, err);
  }
  size_t have = 0;
  while (have < bytes->size()) {
    const ssize_t got = read(fd, bytes->data() + have, bytes->size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail("read", errno, err);
    if (got == 0) break;  // cut meanwhile
    have += static_cast<size_t>(got);
  }
  bytes->resize(have);
  return true;
}

}  // namespace

bool ReadWholeFile(const char* path, std::string* bytes, std::string* err, FileIdentity* identity) {
  // A device is not even opened (opening one can act: a terminal, a watchdog). A path that
  // cannot be looked at is left to open, which says why.
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    *err = kNotRegular;
    return false;
  }
  // Not blocking, so that a FIFO put there since the stat is refused rather than waited on.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail("open", errno, err);
  const bool ok = ReadOpenFile(fd, bytes, err, identity);
  close(fd);
  return ok;
}

}  // namespace vesk
