/*
 * Builds file identities from POSIX stat data. StatIdentity looks a path up and passes the result
 * to IdentityFromStat, which callers holding a stat result can use directly. File times and the
 * current time go through the same conversion, so they can be compared.
 */
#include "os/file_identity_posix.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "os/file_identity.h"

namespace vesk {

namespace {

// Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

FileIdentity IdentityFromStat(const struct stat& st) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.modified_ns = Nanoseconds(st.st_mtim);
  identity.changed_ns = Nanoseconds(st.st_ctim);
  return identity;
}

FileKind StatIdentity(const char* path, FileIdentity* identity, std::string* err) {
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone counts as missing; *identity is
  // then left unchanged.
  if (stat(path, &st) != 0) {
    if (err != nullptr) *err = std::string("stat: ") + std::strerror(errno);
    return FileKind::kMissing;
  }
  *identity = IdentityFromStat(st);
  return S_ISREG(st.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

int64_t NowNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

}  // namespace vesk
