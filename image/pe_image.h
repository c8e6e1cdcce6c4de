// Reading the headers of a Windows image (PE32 or PE32+) from its bytes, and the few fields that
// a rewrite of its resources changes.
//
// Every offset and size is checked against the file before it is used; an error names the
// field and the offset. The layout, all integers little-endian:
//
//   0x3c  4  e_lfanew              where the "PE\0\0" signature starts (after the "MZ" header)
//   pe    4  signature             "PE\0\0"
//   pe+4  20 file header:          +0 Machine, +2 NumberOfSections, +16 SizeOfOptionalHeader,
//                                  +18 Characteristics
//   pe+24    optional header:      +0 Magic (0x10b PE32, 0x20b PE32+), +8 SizeOfInitializedData,
//                                  +32 SectionAlignment, +36 FileAlignment, +56 SizeOfImage,
//                                  +60 SizeOfHeaders, +64 CheckSum, +68 Subsystem,
//                                  then NumberOfRvaAndSizes (+92 / +108) and the data
//                                  directories (+96 / +112), 8 bytes each: RVA, size
//   pe+24+SizeOfOptionalHeader     the section table, 40 bytes a section
#ifndef VESK_IMAGE_PE_IMAGE_H_
#define VESK_IMAGE_PE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::image {

inline constexpr uint16_t kMachineI386 = 0x14c;
inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr uint16_t kSubsystemWindowsGui = 2;
inline constexpr uint16_t kFileCharacteristicDll = 0x2000;
inline constexpr size_t kDirectoryResource = 2;
inline constexpr size_t kDirectoryCertificate = 4;  // its "RVA" is a file offset

namespace pe_field {
inline constexpr size_t kLfanewAt = 0x3c;
inline constexpr size_t kSignatureSize = 4;
// From the signature.
inline constexpr size_t kMachineAt = 4;
inline constexpr size_t kNumberOfSectionsAt = 6;
inline constexpr size_t kSizeOfOptionalHeaderAt = 20;
inline constexpr size_t kFileCharacteristicsAt = 22;
inline constexpr size_t kOptionalHeaderAt = 24;
// From the optional header.
inline constexpr size_t kMagicAt = 0;
inline constexpr size_t kSizeOfInitializedDataAt = 8;
inline constexpr size_t kSectionAlignmentAt = 32;
inline constexpr size_t kFileAlignmentAt = 36;
inline constexpr size_t kSizeOfImageAt = 56;
inline constexpr size_t kSizeOfHeadersAt = 60;
inline constexpr size_t kCheckSumAt = 64;
inline constexpr size_t kSubsystemAt = 68;
inline constexpr size_t kNumberOfRvaAndSizesAt32 = 92;
inline constexpr size_t kNumberOfRvaAndSizesAt64 = 108;
inline constexpr size_t kDataDirectoryEntrySize = 8;
}  // namespace pe_field

namespace section_field {
inline constexpr size_t kSize = 40;
inline constexpr size_t kNameAt = 0;
inline constexpr size_t kNameSize = 8;
inline constexpr size_t kVirtualSizeAt = 8;
inline constexpr size_t kVirtualAddressAt = 12;
inline constexpr size_t kSizeOfRawDataAt = 16;
inline constexpr size_t kPointerToRawDataAt = 20;
inline constexpr size_t kCharacteristicsAt = 36;
}  // namespace section_field

inline constexpr uint16_t kMagicPe32 = 0x10b;
inline constexpr uint16_t kMagicPe32Plus = 0x20b;

struct Section {
  std::string name;  // up to 8 bytes, without the NUL fill
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
  uint32_t characteristics = 0;
};

struct DataDirectory {
  uint32_t address = 0;
  uint32_t size = 0;
};

// The parsed headers. Offsets are from the start of the file.
struct PeImage {
  uint16_t machine = 0;
  bool pe32_plus = false;
  uint16_t subsystem = 0;
  uint16_t characteristics = 0;
  uint32_t section_alignment = 0;
  uint32_t file_alignment = 0;
  uint32_t size_of_headers = 0;
  size_t number_of_sections_at = 0;  // the file header's NumberOfSections
  size_t optional_header_at = 0;
  size_t data_directories_at = 0;
  uint32_t number_of_directories = 0;
  size_t section_table_at = 0;
  std::vector<Section> sections;
  std::vector<DataDirectory> directories;

  // The data directory `index`, or an empty one when the image has fewer.
  DataDirectory Directory(size_t index) const;
  // Where the sections' raw data ends in the file (at least SizeOfHeaders).
  uint64_t RawEnd() const;
  // Where the mapped image ends: past every section's span (the longer of its VirtualSize and
  // its raw data), aligned to the section alignment.
  uint64_t VirtualEnd() const;
};

// Parses and checks the headers of `file`: the signatures, a known optional header, power-of-two
// alignments, the section table within SizeOfHeaders and each section's raw data within the
// file, sections in ascending and non-overlapping address order.
bool ParsePeImage(std::string_view file, PeImage* image, std::string* err);

// The file offset of `size` bytes at `rva`, when they lie in one section's raw data.
bool RvaToOffset(const PeImage& image, uint32_t rva, uint32_t size, uint64_t* offset);

// The index of the section that holds `rva`, or -1.
int SectionOf(const PeImage& image, uint32_t rva);

inline uint64_t AlignUp(uint64_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace vesk::image

#endif  // VESK_IMAGE_PE_IMAGE_H_
