// Files beyond the compiler's platform: reads at an offset, the moves that put a finished file in
// place, and what a parallel build needs of the system's files.
#ifndef VESK_OS_FILES_H_
#define VESK_OS_FILES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "os/file_identity.h"

namespace vesk {

// Whether a regular file whose identity (StatIdentity) is the one it had when it was last read
// can be counted on to open for reading: on POSIX, where only its permissions (which move its
// change time) or its folders (which fail StatIdentity too) refuse that; not on Windows, where
// another program's sharing mode can.
extern const bool kUnchangedFileOpens;
// False, with the system's reason, when an existing file could not be opened for writing (it is
// opened, and closed again untouched).
bool CanWrite(const char* path, std::string* err);
// The file that a package written to `path` lands in, found as the compiler's CreateOutput finds
// it: on a file system that tells letter case apart, in the folders and over the file whose names
// differ from `path`'s only in case; then, where that is a symbolic link, the file it leads to
// (which need not exist yet). False, with the reason the compiler would give (two names that
// match but for case, a folder that cannot be searched), when no file can be written there.
bool FindOutputOnDisk(const char* path, std::string* found, std::string* err);
// False, with the system's reason, when a file renamed over the existing file `path` would be
// refused: a sticky folder where neither the file nor the folder is the caller's, a folder that
// takes no renames (append-only or immutable).
bool CanReplace(const char* path, std::string* err);
// Gives `to` the owner (where the caller may) and the permissions of `from`.
void CopyOwnerAndMode(const char* from, const char* to);
unsigned long ProcessId();

// A file read at offsets, by one thread at a time.
class ReadOnlyFile {
 public:
  virtual ~ReadOnlyFile() = default;
  virtual bool Identify(FileIdentity* identity) = 0;
  // Reads exactly `size` bytes at `offset`, or fails.
  virtual bool ReadAt(uint64_t offset, void* buffer, uint32_t size, std::string* err) = 0;
};

std::unique_ptr<ReadOnlyFile> OpenReadOnly(const char* path, std::string* err);

}  // namespace vesk

#endif  // VESK_OS_FILES_H_
