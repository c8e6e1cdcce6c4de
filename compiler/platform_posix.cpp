// The platform on POSIX systems: one part per concern (files_posix.cpp, profile_posix.cpp,
// paths_posix.cpp, os/name_lookup_posix.cpp), joined here.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "compiler/platform.h"
#include "compiler/platform_posix.h"

namespace vesk {

namespace {

// Every file costs deflate's state (about 400 KiB in blocks of up to 128 KiB) and a compression
// buffer, allocated and freed again. By default glibc maps blocks of 128 KiB apart and hands the
// freed top of the heap back to the system, so each file would fault its pages in afresh, which
// for small files costs more than compressing them. Blocks under 256 KiB stay in the heap and up
// to 1 MiB of free heap is kept for the next file; larger compression buffers are still mapped
// apart and returned when freed, so the peak stays that of the largest file.
void KeepPerFileMemory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

// The parts, made before the Platform that refers to them.
struct PosixParts {
  NameLookup lookup;
  std::unique_ptr<FileSystem> file_system = NewPosixFileSystem(lookup);
  std::unique_ptr<ProfileReader> profile_reader = NewPosixProfileReader(lookup);
  std::unique_ptr<PathOps> path_ops = NewPathOps();
  AsciiTextCompare text_compare;
};

class PosixPlatform : private PosixParts, public Platform {
 public:
  PosixPlatform() : Platform(*file_system, *profile_reader, *path_ops, text_compare) {}
};

}  // namespace

std::unique_ptr<Platform> NewPlatform() {
  KeepPerFileMemory();
  return std::make_unique<PosixPlatform>();
}

}  // namespace vesk
