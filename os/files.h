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
// False, with the system's reason, when an existing file could not be opened for writing.
bool CanWrite(const char* path, std::string* err);
// Where a package created at `path` lands, as Windows would find it: on a file system that
// tells letter case apart, in the folders and over the file whose names differ from `path`'s
// only in case. `path` itself when it exists as written, or when nothing can be found for it
// (creating it then fails as it would anyway).
std::string OutputPathOnDisk(const char* path);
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
