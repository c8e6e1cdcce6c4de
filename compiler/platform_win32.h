// The Windows parts of the platform, joined by platform_win32.cpp.
#ifndef VESK_COMPILER_PLATFORM_WIN32_H_
#define VESK_COMPILER_PLATFORM_WIN32_H_

#include <memory>

#include "compiler/file_system.h"
#include "compiler/profile_reader.h"
#include "compiler/text_compare.h"

namespace vesk {

std::unique_ptr<FileSystem> NewWin32FileSystem();
std::unique_ptr<ProfileReader> NewWin32ProfileReader();
// Windows' own comparison of texts without regard to case.
std::unique_ptr<TextCompare> NewTextCompare();

}  // namespace vesk

#endif  // VESK_COMPILER_PLATFORM_WIN32_H_
