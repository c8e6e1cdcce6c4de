// Read-only views of sources on POSIX, guarded against the file shrinking under them.
#ifndef VESK_COMPILER_MAPPED_VIEW_POSIX_H_
#define VESK_COMPILER_MAPPED_VIEW_POSIX_H_

#include <cstdint>
#include <memory>

#include "compiler/file_system.h"

namespace vesk {

// Maps the first `size` bytes of `fd`; nullptr for 0 bytes or when mapping fails. Only one
// view is open at a time.
std::unique_ptr<MappedView> MapGuardedView(int fd, uint64_t size);

}  // namespace vesk

#endif  // VESK_COMPILER_MAPPED_VIEW_POSIX_H_
