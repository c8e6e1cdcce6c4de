// A whole file read into memory.
#ifndef VESK_OS_WHOLE_FILE_H_
#define VESK_OS_WHOLE_FILE_H_

#include <string>

#include "os/file_identity.h"

namespace vesk {

// Reads the regular file `path` from its start up to its end (past the size it had when opened,
// should it grow meanwhile). A FIFO or device is refused, never waited on or read without end.
// False with "<call>: <the system's reason>" in `err`; `identity`, when given, is the file's as
// it was opened.
bool ReadWholeFile(const char* path, std::string* bytes, std::string* err,
                   FileIdentity* identity = nullptr);

}  // namespace vesk

#endif  // VESK_OS_WHOLE_FILE_H_
