/*
 * Builds file identities from Windows file handles. StatIdentity first reads the path's
 * attributes, settles directories without opening them, then opens anything else and lets
 * IdentifyHandle query it. File times and the current time share one conversion from FILETIME
 * ticks to nanoseconds since 1970.
 */
#include "os/file_identity_win32.h"

#include <windows.h>

#include "os/file_identity.h"
#include "os/system_reason.h"

namespace vesk {

namespace {

// FILETIME counts 100 ns from 1601.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;

// The offset is removed before scaling: 10000000 ticks past 1970 become 1000000000 ns, while
// scaling the full count since 1601 first would overflow 64 bits.
int64_t NanosecondsSince1970(int64_t ticks) { return (ticks - kTicksTo1970) * 100; }

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}

// Reads the thread's last error, so it has to run before another system call replaces that value.
FileKind Missing(const char* call, std::string* err) {
  if (err != nullptr) *err = std::string(call) + ": " + SystemReason(GetLastError());
  return FileKind::kMissing;
}

}  // namespace

bool IdentifyHandle(void* handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  // Both queries must succeed before any field is written: the second supplies the change time,
  // which the first does not report.
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity->modified_ns = NanosecondsSince1970(Ticks(info.ftLastWriteTime));
  identity->changed_ns = NanosecondsSince1970(basic.ChangeTime.QuadPart);
  return true;
}

FileKind StatIdentity(const char* path, FileIdentity* identity, std::string* err) {
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &attributes)) {
    return Missing("GetFileAttributesExA", err);
  }
  // Returning here avoids CreateFileA, which needs FILE_FLAG_BACKUP_SEMANTICS to open a directory.
  // *identity stays unchanged.
  if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kOther;
  // Asking for attributes alone and sharing read, write and delete lets the open succeed while
  // other programs use the file.
  HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Missing("CreateFileA", err);
  const bool known = IdentifyHandle(handle, identity);
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  if (!known) Missing("GetFileInformationByHandle", err);
  CloseHandle(handle);
  if (!known) return FileKind::kMissing;
  return disk ? FileKind::kRegular : FileKind::kOther;
}

int64_t NowNanoseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return NanosecondsSince1970(Ticks(now));
}

}  // namespace vesk
