// The POSIX parts of the platform, for the platform itself (platform_posix.cpp) and for tests
// that build one from parts of their choosing.
#ifndef VESK_COMPILER_PLATFORM_POSIX_H_
#define VESK_COMPILER_PLATFORM_POSIX_H_

#include <memory>

#include "file_system.h"
#include "profile_reader.h"

namespace vesk {

std::unique_ptr<FileSystem> NewPosixFileSystem();
std::unique_ptr<ProfileReader> NewPosixProfileReader();

}  // namespace vesk

#endif  // VESK_COMPILER_PLATFORM_POSIX_H_
