// The INI reader the project is read with: the Windows profile functions, or their POSIX
// counterpart (profile_posix.cpp), which reads the text with ini_reader.h.
#ifndef VESK_COMPILER_PROFILE_READER_H_
#define VESK_COMPILER_PROFILE_READER_H_

#include <cstdint>

namespace vesk {

class ProfileReader {
 public:
  virtual ~ProfileReader() = default;

  // Fills `out` (NUL-terminated, cut to size - 1 bytes) with the value of `key` in `section`,
  // blanks and one pair of enclosing quotes removed, or with `fallback` when the file, section
  // or key is missing.
  virtual void ReadProfileString(const char* section, const char* key, const char* fallback,
                                 char* out, uint32_t size, const char* path) = 0;
  // Fills `out` with the section's non-blank lines, each trimmed and NUL-terminated, the last
  // followed by a second NUL. Returns the bytes placed without the final NUL, or size - 2 when
  // the lines do not all fit.
  virtual uint32_t ReadProfileSection(const char* section, char* out, uint32_t size,
                                      const char* path) = 0;
};

}  // namespace vesk

#endif  // VESK_COMPILER_PROFILE_READER_H_
