// Path operations over kMaxPath buffers, and the current directory: the shell's path functions
// on Windows (paths_win32.cpp), the same rules over '/' and '\' on POSIX (paths_posix.cpp).
#ifndef VESK_COMPILER_PATH_OPS_H_
#define VESK_COMPILER_PATH_OPS_H_

#include <cstdint>
#include <memory>

#include "compiler/file_system.h"

namespace vesk {

// Those that return bool fail, leaving the destination empty, when the result would not fit.
class PathOps {
 public:
  virtual ~PathOps() = default;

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
  // Joins a FILES line to the project folder in `path`, resolving dot segments. Unlike the
  // others, may be called from several threads at once.
  virtual bool PathAppend(char* path, const char* more) = 0;
  // Copies a path that needs no anchoring; on this system's separators.
  virtual bool PathCopy(char* dest, const char* src) = 0;
};

// The path operations of the system the program was built for.
std::unique_ptr<PathOps> NewPathOps();

}  // namespace vesk

#endif  // VESK_COMPILER_PATH_OPS_H_
