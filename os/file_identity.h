// What tells one version of a file from another without reading it.
#ifndef VESK_OS_FILE_IDENTITY_H_
#define VESK_OS_FILE_IDENTITY_H_

#include <cstdint>
#include <string>

namespace vesk {

// Times are nanoseconds since 1970 (the change time is the inode's, which no program can set
// back). Fields a system cannot tell stay 0.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
  bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

enum class FileKind { kMissing, kRegular, kOther };

// The identity of what `path` names, following symbolic links as opening it would. kMissing when
// it cannot be looked at, with "<call>: <the system's reason>" in `err` when one is given.
FileKind StatIdentity(const char* path, FileIdentity* identity, std::string* err = nullptr);

// The time now, on the same clock as the identities' times.
int64_t NowNanoseconds();

}  // namespace vesk

#endif  // VESK_OS_FILE_IDENTITY_H_
