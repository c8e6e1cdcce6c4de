// The version block of an application (resource type 16, VS_VERSIONINFO), written field by field.
//
// Each node: wLength (2, the node's bytes up to the end of its last content, without padding after
// it), wValueLength (2; characters with the NUL for a text, bytes otherwise), wType (2; 1 text,
// 0 binary), the key in UTF-16 with its NUL, padding to 4, the value, then the children, each
// starting on a 4-byte boundary. The block:
//
//   VS_VERSION_INFO      value: the fixed part, 52 bytes: signature 0xfeef04bd, structure version
//                        0x10000, file version (MS, LS), product version (MS, LS), flags mask,
//                        flags, OS, type, subtype, date (MS, LS)
//     StringFileInfo
//       040904b0         English (United States), code page 1200 (UTF-16LE)
//         CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright,
//         OriginalFilename, ProductName, ProductVersion
//     VarFileInfo
//       Translation      value: 0x0409, 1200
#ifndef VESK_IMAGE_VERSION_BLOCK_H_
#define VESK_IMAGE_VERSION_BLOCK_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::image {

using FourPartVersion = std::array<uint16_t, 4>;

// What a prepared copy says about its application. The texts are UTF-8.
struct VersionInfo {
  FourPartVersion file_version = {1, 0, 0, 0};
  FourPartVersion product_version = {1, 0, 0, 0};
  std::string company;
  std::string description;
  std::string internal_name;
  std::string copyright;
  std::string original_filename;
  std::string product_name;
};

inline constexpr uint32_t kFixedFileFlagsMask = 0x17;
inline constexpr uint32_t kFixedFileOsWindows32 = 4;  // VOS__WINDOWS32
inline constexpr uint32_t kFixedFileTypeApp = 1;      // VFT_APP

// "a.b.c.d", each part 0 to 65535 in decimal.
bool ParseFourPartVersion(std::string_view text, FourPartVersion* version);
// "a, b, c, d", the form of the version strings.
std::string VersionText(const FourPartVersion& version);

// UTF-8 to UTF-16LE bytes; false for text that is not well-formed UTF-8.
bool Utf8ToUtf16(std::string_view text, std::string* utf16);

// The whole block; fails, naming the field, when a text is not UTF-8 or the block would exceed the
// 65535 bytes its 16-bit lengths can describe.
bool WriteVersionBlock(const VersionInfo& info, std::string* block, std::string* err);

}  // namespace vesk::image

#endif  // VESK_IMAGE_VERSION_BLOCK_H_
