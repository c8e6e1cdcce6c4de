// A file's identity on Windows, for the Win32 parts that hold the file open.
#ifndef VESK_OS_FILE_IDENTITY_WIN32_H_
#define VESK_OS_FILE_IDENTITY_WIN32_H_

#include "os/file_identity.h"

namespace vesk {

// The identity of the open file `handle` (a HANDLE).
bool IdentifyHandle(void* handle, FileIdentity* identity);

}  // namespace vesk

#endif  // VESK_OS_FILE_IDENTITY_WIN32_H_
