// Read-only views of sources on Windows.
#ifndef VESK_COMPILER_MAPPED_VIEW_WIN32_H_
#define VESK_COMPILER_MAPPED_VIEW_WIN32_H_

#include <windows.h>

#include <cstdint>
#include <memory>

#include "compiler/file_system.h"

namespace vesk {

// Maps the first `size` bytes of the file; nullptr for 0 bytes (an empty file cannot be
// mapped), for a view larger than the address space, or when mapping fails.
std::unique_ptr<MappedView> MapFileView(HANDLE file, uint64_t size);

}  // namespace vesk

#endif  // VESK_COMPILER_MAPPED_VIEW_WIN32_H_
