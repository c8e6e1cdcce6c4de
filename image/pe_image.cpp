/*
 * Parses the headers, section table and data directories of a PE image held in memory, and answers
 * address questions about the result. Parsing runs in a fixed order, because later steps read
 * without checks what earlier ones have bounded: headers, then alignments and SizeOfHeaders, then
 * sections, then directories. Sums that could pass 32 bits are made in 64. The lookups afterwards
 * work on the parsed PeImage alone and do not need the file's bytes.
 */
#include "image/pe_image.h"

#include <algorithm>

#include "format/byte_order.h"

namespace vesk::image {

namespace {

using namespace pe_field;

const uint8_t* At(std::string_view file, size_t offset) {
  return reinterpret_cast<const uint8_t*>(file.data()) + offset;
}

bool Fail(std::string* err, const std::string& message) {
  *err = message;
  return false;
}

// Subtracting 1 flips the lowest set bit and the zeros below it, so the AND is 0 when a single bit
// was set: 0x1000 & 0xFFF = 0. Zero is excluded, as it is later used as a divisor.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The file header and the fixed part of the optional header.
bool ParseHeaders(std::string_view file, PeImage* image, size_t* pe, std::string* err) {
  if (file.size() < kLfanewAt + 4 || file[0] != 'M' || file[1] != 'Z') {
    return Fail(err, "no MZ header");
  }
  *pe = GetLe32(At(file, kLfanewAt));
  // The first comparison keeps the subtraction from wrapping. The 2 extra bytes cover the optional
  // header's magic, which is read before that header's declared size is known to include it.
  if (*pe > file.size() || file.size() - *pe < kOptionalHeaderAt + 2) {
    return Fail(err, "e_lfanew " + std::to_string(*pe) + " points past the end of the file");
  }
  if (file.substr(*pe, kSignatureSize) != std::string_view("PE\0\0", 4)) {
    return Fail(err, "no PE signature at offset " + std::to_string(*pe));
  }
  image->machine = GetLe16(At(file, *pe + kMachineAt));
  image->characteristics = GetLe16(At(file, *pe + kFileCharacteristicsAt));
  image->number_of_sections_at = *pe + kNumberOfSectionsAt;
  image->optional_header_at = *pe + kOptionalHeaderAt;
  const size_t optional_size = GetLe16(At(file, *pe + kSizeOfOptionalHeaderAt));
  const size_t opt = image->optional_header_at;
  if (file.size() - opt < optional_size) {
    return Fail(err, "the optional header runs past the end of the file");
  }
  const uint16_t magic = GetLe16(At(file, opt + kMagicAt));
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) {
    return Fail(err, "unknown optional header magic " + std::to_string(magic));
  }
  image->pe32_plus = magic == kMagicPe32Plus;
  const size_t count_at = image->pe32_plus ? kNumberOfRvaAndSizesAt64 : kNumberOfRvaAndSizesAt32;
  // The directory count lies behind the other optional header fields read here, so this one check
  // puts them all within the header.
  if (optional_size < count_at + 4) {
    return Fail(err, "SizeOfOptionalHeader " + std::to_string(optional_size) + " is too small");
  }
  image->section_alignment = GetLe32(At(file, opt + kSectionAlignmentAt));
  image->file_alignment = GetLe32(At(file, opt + kFileAlignmentAt));
  image->size_of_headers = GetLe32(At(file, opt + kSizeOfHeadersAt));
  image->subsystem = GetLe16(At(file, opt + kSubsystemAt));
  image->number_of_directories = GetLe32(At(file, opt + count_at));
  image->data_directories_at = opt + count_at + 4;
  // Dividing the remaining room avoids multiplying an untested count. A PE32 header of 224 bytes
  // with the count at 92 has room for (224 - 92 - 4) / 8 = 16 directories.
  if (image->number_of_directories > (optional_size - count_at - 4) / kDataDirectoryEntrySize) {
    return Fail(err, "NumberOfRvaAndSizes " + std::to_string(image->number_of_directories) +
                         " does not fit the optional header");
  }
  // The table's place follows from the declared header size, not from the number of directories,
  // so bytes left over after the directories are skipped.
  image->section_table_at = opt + optional_size;
  return true;
}

bool ParseAlignments(std::string_view file, const PeImage& image, std::string* err) {
  // CheckSection takes a remainder by the section alignment, so a zero must be refused before any
  // section is parsed.
  if (!IsPowerOfTwo(image.file_alignment) || !IsPowerOfTwo(image.section_alignment) ||
      image.file_alignment > image.section_alignment) {
    return Fail(err, "FileAlignment " + std::to_string(image.file_alignment) +
                         " or SectionAlignment " + std::to_string(image.section_alignment) +
                         " is not a power of two, or the first exceeds the second");
  }
  if (image.size_of_headers > file.size()) {
    return Fail(
        err, "SizeOfHeaders " + std::to_string(image.size_of_headers) + " exceeds the file's size");
  }
  return true;
}

// ParseHeaders has already fitted the count into the optional header, so these reads stay in the
// file. The addresses and sizes found are passed on unchecked.
void ParseDirectories(std::string_view file, PeImage* image) {
  for (uint32_t i = 0; i < image->number_of_directories; ++i) {
    const size_t at = image->data_directories_at + i * kDataDirectoryEntrySize;
    image->directories.push_back({GetLe32(At(file, at)), GetLe32(At(file, at + 4))});
  }
}

Section ReadSection(std::string_view file, size_t at) {
  using namespace section_field;
  Section section;
  std::string_view name = file.substr(at + kNameAt, kNameSize);
  // A name that fills its whole field has no NUL; find then gives npos and the full field is kept.
  section.name = std::string(name.substr(0, name.find('\0')));
  section.virtual_size = GetLe32(At(file, at + kVirtualSizeAt));
  section.virtual_address = GetLe32(At(file, at + kVirtualAddressAt));
  section.raw_size = GetLe32(At(file, at + kSizeOfRawDataAt));
  section.raw_offset = GetLe32(At(file, at + kPointerToRawDataAt));
  section.characteristics = GetLe32(At(file, at + kCharacteristicsAt));
  return section;
}

bool CheckSection(std::string_view file, const PeImage& image, size_t n, std::string* err) {
  const Section& section = image.sections[n];
  const std::string what = "section " + std::to_string(n) + " (" + section.name + ")";
  // A section without raw data may carry any file offset. For the others the 64-bit sum matters:
  // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
  if (section.raw_size != 0 && (section.raw_offset < image.size_of_headers ||
                                uint64_t{section.raw_offset} + section.raw_size > file.size())) {
    return Fail(err, what + ": raw data at " + std::to_string(section.raw_offset) + ", " +
                         std::to_string(section.raw_size) + " bytes, lies outside the file");
  }
  // Sections must ascend in memory without overlapping by VirtualSize, the first one starting no
  // lower than SizeOfHeaders; gaps are allowed. With an alignment of 0x1000, a section at 0x1000
  // of 0x1800 bytes ends at 0x2800, so the next may start at 0x3000 but not at 0x2000.
  const uint64_t previous_end =
      n == 0 ? image.size_of_headers
             : uint64_t{image.sections[n - 1].virtual_address} + image.sections[n - 1].virtual_size;
  if (section.virtual_address < previous_end ||
      section.virtual_address % image.section_alignment != 0) {
    return Fail(err, what + ": address " + std::to_string(section.virtual_address) +
                         " is unaligned or overlaps what comes before it");
  }
  if (uint64_t{section.virtual_address} + section.virtual_size > UINT32_MAX) {
    return Fail(err, what + ": ends beyond 4 GiB");
  }
  return true;
}

bool ParseSections(std::string_view file, PeImage* image, std::string* err) {
  const size_t count = GetLe16(At(file, image->number_of_sections_at));
  if (count == 0) return Fail(err, "no sections");
  const size_t end = image->section_table_at + count * section_field::kSize;
  // ParseAlignments has held SizeOfHeaders to the file's size, so a table that ends within the
  // headers can be read without further checks.
  if (end > image->size_of_headers) {
    return Fail(
        err, "the section table (" + std::to_string(count) + " sections) runs past SizeOfHeaders");
  }
  for (size_t n = 0; n < count; ++n) {
    // The section is added before it is checked, because CheckSection finds it and its predecessor
    // by index.
    image->sections.push_back(
        ReadSection(file, image->section_table_at + n * section_field::kSize));
    if (!CheckSection(file, *image, n, err)) return false;
  }
  return true;
}

}  // namespace

// An index past the declared directories gives a default entry, so callers need not check the
// count first.
DataDirectory PeImage::Directory(size_t index) const {
  return index < directories.size() ? directories[index] : DataDirectory{};
}

// Sections need not be in file order, so the end is the largest one found, and at least
// SizeOfHeaders. Those without raw data are left out, since their offset has not been checked.
uint64_t PeImage::RawEnd() const {
  uint64_t end = size_of_headers;
  for (const Section& section : sections) {
    if (section.raw_size != 0)
      end = std::max<uint64_t>(end, uint64_t{section.raw_offset} + section.raw_size);
  }
  return end;
}

uint64_t PeImage::VirtualEnd() const {
  // A section whose raw data is longer than its VirtualSize is looked up over the longer span
  // (SectionOf), so nothing placed after it may start within that span either.
  uint64_t end = 0;
  for (const Section& section : sections) {
    const uint32_t span = std::max(section.virtual_size, section.raw_size);
    // For example, a section at 0x3000 with a VirtualSize of 0x10 and 0x1200 raw bytes reaches
    // 0x4200, which an alignment of 0x1000 rounds up to 0x5000.
    end = std::max(end, AlignUp(uint64_t{section.virtual_address} + span, section_alignment));
  }
  return end;
}

bool ParsePeImage(std::string_view file, PeImage* image, std::string* err) {
  *image = PeImage();
  size_t pe = 0;
  // The || chain stops at the first failure and fixes the order the steps rely on. After a failure
  // `image` may be partly filled and must not be used.
  if (!ParseHeaders(file, image, &pe, err) || !ParseAlignments(file, *image, err) ||
      !ParseSections(file, image, err)) {
    return false;
  }
  ParseDirectories(file, image);
  return true;
}

// Gives the section's index, or -1 when none covers the address. Spans can overlap where raw data
// is longer than VirtualSize; the earlier section in the table then wins.
int SectionOf(const PeImage& image, uint32_t rva) {
  for (size_t n = 0; n < image.sections.size(); ++n) {
    const Section& section = image.sections[n];
    const uint32_t span = std::max(section.virtual_size, section.raw_size);
    // Testing the start first keeps the unsigned subtraction from wrapping, and comparing the
    // distance avoids adding address and span.
    if (rva >= section.virtual_address && rva - section.virtual_address < span) {
      return static_cast<int>(n);
    }
  }
  return -1;
}

// Succeeds when the whole range lies in one section's raw data, and leaves `offset` untouched
// otherwise. For a section at 0x1000 with 0x200 raw bytes at file offset 0x400, 0x20 bytes at
// 0x1010 map to 0x410, while 0x200 bytes from there run past the raw data and fail.
bool RvaToOffset(const PeImage& image, uint32_t rva, uint32_t size, uint64_t* offset) {
  const int n = SectionOf(image, rva);
  if (n < 0) return false;
  const Section& section = image.sections[n];
  const uint64_t within = rva - section.virtual_address;
  // A section without raw data has no place in the file, whatever PointerToRawData says.
  if (section.raw_size == 0 || within + size > section.raw_size) return false;
  *offset = section.raw_offset + within;
  return true;
}

}  // namespace vesk::image
