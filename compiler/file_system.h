// What the compiler needs of files: the project, the package and the sources, each opened with
// the sharing the build relies on, and a read-only view of a whole source.
//
// Abstract so that the build picks one implementation per system (files_posix.cpp,
// files_win32.cpp) and tests can use a file system held in memory. Errors come back as false or
// nullptr plus the system's reason in `err`.
#ifndef VESK_COMPILER_FILE_SYSTEM_H_
#define VESK_COMPILER_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>

#include "os/file_identity.h"

namespace vesk {

// Why a source is refused that is the package being written.
inline constexpr char kInUseByThisBuild[] = "the file is in use by this build (sharing violation)";

// Room for a path: at most 259 bytes and the NUL.
inline constexpr uint32_t kMaxPath = 260;

// A read-only view of a whole file; unmapped when destroyed.
class MappedView {
 public:
  virtual ~MappedView() = default;
  virtual const uint8_t* data() const = 0;
  // False once the file has shrunk under the view: bytes read through it since then were not
  // the file's, so nothing computed from them may be used.
  virtual bool Intact() const = 0;
};

// An open file; closed when destroyed.
class File {
 public:
  virtual ~File() = default;
  // The open file's identity, size included; false where it cannot be told (a file in memory).
  virtual bool Identify(FileIdentity* identity) {
    (void)identity;
    return false;
  }
  // The identity the file had when it was opened, where the system told it then (and so without
  // asking again); Identify's otherwise.
  virtual bool IdentifyAtOpen(FileIdentity* identity) { return Identify(identity); }
  virtual bool GetSize(uint64_t* size, std::string* err) = 0;
  virtual bool GetPosition(uint64_t* position, std::string* err) = 0;
  virtual bool SeekToStart(std::string* err) = 0;
  // Reads up to `size` bytes at the current position; *count is 0 at the end of the file.
  virtual bool Read(void* buffer, uint32_t size, uint32_t* count, std::string* err) = 0;
  // Writes all `size` bytes or fails.
  virtual bool Write(const void* data, uint32_t size, std::string* err) = 0;
  // Cuts the file to `length` bytes and moves the position there.
  virtual bool Truncate(uint64_t length, std::string* err) = 0;
  // Maps the first `size` bytes read-only without moving the read position; nullptr when the
  // file cannot be mapped, which includes every empty file.
  virtual std::unique_ptr<MappedView> MapReadOnly(uint64_t size) = 0;
};

// What one thread keeps from one source to the next to open them faster (FileSystem::
// NewSourceFolder): the folder of the last, so that a source in the same folder is found by its
// name in it rather than by its whole path again. Every builder opens its sources this way.
class SourceFolder {
 public:
  virtual ~SourceFolder() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The project: opened for reading and shared for reading only, so that while it is open
  // nothing in this process can open it for writing.
  virtual std::unique_ptr<File> OpenProject(const char* path, std::string* err) = 0;
  // The package: created or emptied, for writing, shared with nobody. Fails, without touching
  // the file, when the path names a file that is open without write sharing (the project).
  virtual std::unique_ptr<File> CreateOutput(const char* path, std::string* err) = 0;
  // A source: an existing regular file, opened for reading and shared for reading. Fails when it
  // is the package being written. May be called from several threads at once, as may the
  // sources' Read, GetSize and destruction (each source by one thread at a time).
  virtual std::unique_ptr<File> OpenSource(const char* path, std::string* err) = 0;
  // For OpenSourceNear, used by one thread at a time; nullptr where the system gains nothing.
  virtual std::unique_ptr<SourceFolder> NewSourceFolder() { return nullptr; }
  // OpenSource, with the same outcome, but for a source in the same folder as the last one
  // opened with `folder` (nullptr for none), found from that folder. A folder that was moved
  // while it was in use is still the one read.
  virtual std::unique_ptr<File> OpenSourceNear(const char* path, SourceFolder* folder,
                                               std::string* err) {
    (void)folder;
    return OpenSource(path, err);
  }
  // The identity of the file `path` names, found as OpenSourceNear would find it but not opened
  // (and not looked up in another letter case), `regular` telling whether it is a regular file;
  // false when there is none, or where the system cannot tell it without opening the file.
  virtual bool IdentifyNear(const char* path, SourceFolder* folder, FileIdentity* identity,
                            bool* regular) {
    (void)path, (void)folder, (void)identity, (void)regular;
    return false;
  }
};

}  // namespace vesk

#endif  // VESK_COMPILER_FILE_SYSTEM_H_
