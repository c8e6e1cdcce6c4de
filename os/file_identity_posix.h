// A file's identity from what stat told of it, for the POSIX parts that took the stat already.
#ifndef VESK_OS_FILE_IDENTITY_POSIX_H_
#define VESK_OS_FILE_IDENTITY_POSIX_H_

#include <sys/stat.h>

#include "os/file_identity.h"

namespace vesk {

FileIdentity IdentityFromStat(const struct stat& st);

}  // namespace vesk

#endif  // VESK_OS_FILE_IDENTITY_POSIX_H_
