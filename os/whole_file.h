// A whole file read into memory.
#ifndef VESK_OS_WHOLE_FILE_H_
#define VESK_OS_WHOLE_FILE_H_

#include <string>

#include "os/file_identity.h"

namespace vesk {

// Reads the regular file `path` from its start, at most the size it had when it was opened:
// bytes a writer appends meanwhile are left for the next read (which sees a new identity), so
// the read ends however fast the file grows, and a file cut meanwhile gives what it still has.
// A FIFO, device or folder is refused, never waited on or read without end (nor opened, when
// the path shows what it is before the open). False with "<call>: <the system's reason>" in
// `err` ("read: not a regular file" for those); `identity`, when given, is the file's as it was
// opened.
bool ReadWholeFile(const char* path, std::string* bytes, std::string* err,
                   FileIdentity* identity = nullptr);

}  // namespace vesk

#endif  // VESK_OS_WHOLE_FILE_H_
