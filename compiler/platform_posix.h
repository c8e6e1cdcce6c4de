// The POSIX parts of the platform, for the platform itself (platform_posix.cpp) and for tests
// that build one from parts of their choosing.
#ifndef VESK_COMPILER_PLATFORM_POSIX_H_
#define VESK_COMPILER_PLATFORM_POSIX_H_

#include <memory>

#include "compiler/file_system.h"
#include "compiler/profile_reader.h"
#include "os/name_lookup_posix.h"

namespace vesk {

// Both find a path that does not exist as written through `lookup`, which they share so that
// a folder is read once for both.
std::unique_ptr<FileSystem> NewPosixFileSystem(NameLookup& lookup);
std::unique_ptr<ProfileReader> NewPosixProfileReader(NameLookup& lookup);

}  // namespace vesk

#endif  // VESK_COMPILER_PLATFORM_POSIX_H_
