// The profile reader on Windows: the profile functions themselves.
#include <windows.h>

#include "compiler/platform_win32.h"

namespace vesk {

namespace {

class Win32ProfileReader : public ProfileReader {
 public:
  void ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                         uint32_t size, const char* path) override {
    // The length the call returns is dropped, since the interface returns void; a missing file,
    // section or key shows only as `fallback` in `out`.
    GetPrivateProfileStringA(section, key, fallback, out, size, path);
  }

  uint32_t ReadProfileSection(const char* section, char* out, uint32_t size,
                              const char* path) override {
    // Needs no translation: the API itself returns size - 2 for a section that does not fit, the
    // value on which ProjectFile::GetFileList doubles its room.
    return GetPrivateProfileSectionA(section, out, size, path);
  }
};

}  // namespace

std::unique_ptr<ProfileReader> NewWin32ProfileReader() {
  return std::make_unique<Win32ProfileReader>();
}

}  // namespace vesk
