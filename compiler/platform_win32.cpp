// The platform on Windows: one part per concern (files_win32.cpp, profile_win32.cpp,
// paths_win32.cpp, text_win32.cpp), joined here.
#include "compiler/platform_win32.h"

#include "compiler/platform.h"

namespace vesk {

namespace {

// The parts, made before the Platform that refers to them.
struct Win32Parts {
  std::unique_ptr<FileSystem> file_system = NewWin32FileSystem();
  std::unique_ptr<ProfileReader> profile_reader = NewWin32ProfileReader();
  std::unique_ptr<PathOps> path_ops = NewPathOps();
  std::unique_ptr<TextCompare> text_compare = NewTextCompare();
};

class Win32Platform : private Win32Parts, public Platform {
 public:
  Win32Platform() : Platform(*file_system, *profile_reader, *path_ops, *text_compare) {}
};

}  // namespace

std::unique_ptr<Platform> NewPlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace vesk
