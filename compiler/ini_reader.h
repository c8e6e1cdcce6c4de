// Reads INI text with the results of the Windows profile functions, for systems that have none.
//
// Lines end at any run of CR and LF bytes and are trimmed of blanks; a line "[name]" (up to its
// last ']', the name trimmed) opens a section; other lines are keys, "name = value" or a bare
// name. Keys above the first section belong to a section without a name. Section and key names
// match without regard to case; only the first section of a name is looked at, and in it the
// first key of a name. Names and values end at a NUL byte.
#ifndef VESK_COMPILER_INI_READER_H_
#define VESK_COMPILER_INI_READER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// The text of a profile file: a UTF-8 byte-order mark is dropped and UTF-16 text with its
// byte-order mark (either byte order) is turned into UTF-8.
std::string DecodeProfileText(std::string raw);

// The value of `key` in `section`, one pair of enclosing quotes removed, or `fallback` without
// its trailing spaces; cut to size - 1 bytes and NUL-terminated, nothing written behind the NUL.
// The names asked for are trimmed.
void IniReadString(std::string_view text, std::string_view section, std::string_view key,
                   const char* fallback, char* out, uint32_t size);

// The section's lines, comments (';') and blank lines left out, "name=value" for keys with a
// value, each followed by a NUL and the last by a second NUL; an empty list is two NULs (room
// permitting). Returns
// the bytes placed without the final NUL. When the lines and the final NUL do not fit in
// `size`, `out` holds their first size - 2 bytes and two NULs, and the result is size - 2.
uint32_t IniReadSection(std::string_view text, std::string_view section, char* out, uint32_t size);

// IniReadSection in two steps, so that a list can be kept and handed out again with another
// room: the section's lines, each followed by a NUL ...
std::string IniSectionList(std::string_view text, std::string_view section);
// ... and that list placed in `out` as IniReadSection places it.
uint32_t PlaceSectionList(const std::string& list, char* out, uint32_t size);

}  // namespace vesk

#endif  // VESK_COMPILER_INI_READER_H_
