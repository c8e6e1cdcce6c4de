// The system's text for a Windows error code, shared by every program's Win32 files.
#ifndef VESK_OS_SYSTEM_REASON_H_
#define VESK_OS_SYSTEM_REASON_H_

#include <string>

namespace vesk {

// FormatMessageA's text for `error` without its line break, or "error N" when it has none.
std::string SystemReason(unsigned long error);

}  // namespace vesk

#endif  // VESK_OS_SYSTEM_REASON_H_
