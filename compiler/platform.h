// What the compiler needs from the operating system: files with their sharing, read-only
// mapping, the INI reader, path operations and the current directory.
//
// Abstract so that the build picks one implementation per system (platform_posix.cpp,
// platform_win32.cpp) and tests can wrap it to inject faults. Errors come back as false or
// nullptr plus the system's reason in `err`.
#ifndef VESK_COMPILER_PLATFORM_H_
#define VESK_COMPILER_PLATFORM_H_

#include <cstdint>
#include <memory>
#include <string>

namespace vesk {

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

class Platform {
 public:
  virtual ~Platform() = default;

  // The project: opened for reading and shared for reading only, so that while it is open
  // nothing in this process can open it for writing.
  virtual std::unique_ptr<File> OpenProject(const char* path, std::string* err) = 0;
  // The package: created or emptied, for writing, shared with nobody. Fails, without touching
  // the file, when the path names a file that is open without write sharing (the project).
  virtual std::unique_ptr<File> CreateOutput(const char* path, std::string* err) = 0;
  // A source: an existing regular file, opened for reading and shared for reading. Fails when it
  // is the package being written.
  virtual std::unique_ptr<File> OpenSource(const char* path, std::string* err) = 0;

  // The INI reader. ReadProfileString fills `out` (NUL-terminated, cut to size - 1 bytes) with
  // the value of `key` in `section`, blanks and one pair of enclosing quotes removed, or with
  // `fallback` when the file, section or key is missing.
  virtual void ReadProfileString(const char* section, const char* key, const char* fallback,
                                 char* out, uint32_t size, const char* path) = 0;
  // Fills `out` with the section's non-blank lines, each trimmed and NUL-terminated, the last
  // followed by a second NUL. Returns the bytes placed without the final NUL, or size - 2 when
  // the lines do not all fit.
  virtual uint32_t ReadProfileSection(const char* section, char* out, uint32_t size,
                                      const char* path) = 0;

  // Path operations over kMaxPath buffers. Those that return bool fail, leaving the destination
  // empty, when the result would not fit.
  virtual bool GetCurrentDirectory(char* out) = 0;
  virtual bool PathIsFileSpec(const char* path) = 0;
  virtual bool PathIsRelative(const char* path) = 0;
  // dest = dir, one separator and file, canonicalised.
  virtual bool PathCombine(char* dest, const char* dir, const char* file) = 0;
  // Appends a separator unless `path` already ends in one; `size` is the room of `path`.
  virtual bool PathAddBackslash(char* path, uint32_t size) = 0;
  // dest = src with dot segments removed and dot-dot segments removed with the one before.
  virtual bool PathCanonicalize(char* dest, const char* src) = 0;
  // Removes the last segment and the separator in front of it; a root keeps its separator.
  virtual void PathRemoveFileSpec(char* path) = 0;
  // Appends `extension` when the last segment has none and the result fits.
  virtual void PathAddExtension(char* path, const char* extension) = 0;
  // Joins a FILES line to the project folder in `path`, resolving dot segments.
  virtual bool PathAppend(char* path, const char* more) = 0;
  // Copies a path that needs no anchoring; on this system's separators.
  virtual bool PathCopy(char* dest, const char* src) = 0;

  // True when the two texts are equal without regard to case; the base compares ASCII letters.
  virtual bool TextEqualsIgnoringCase(const char* a, const char* b);
};

// The implementation for the system the program was built for.
std::unique_ptr<Platform> NewPlatform();

}  // namespace vesk

#endif  // VESK_COMPILER_PLATFORM_H_
