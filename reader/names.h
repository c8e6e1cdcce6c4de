// Entry names as Windows finds files: '\' and '/' are one separator, ASCII letters match in
// either case. Nothing else is folded: bytes above 0x7F match only themselves.
#ifndef VESK_READER_NAMES_H_
#define VESK_READER_NAMES_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "reader/package.h"

namespace vesk::reader {

uint8_t FoldNameByte(uint8_t c);
uint32_t NameHash(std::string_view name);  // over the folded bytes

// An open-addressed table of entry numbers + 1 (0 is an empty slot), at least twice as many
// slots as entries. Of entries with the same name only the first is kept, so a lookup finds
// the first one in the index.
std::vector<uint32_t> BuildNameTable(const std::vector<Entry>& entries);
const Entry* FindInNameTable(const std::vector<uint32_t>& slots, const std::vector<Entry>& entries,
                             std::string_view name);

}  // namespace vesk::reader

#endif  // VESK_READER_NAMES_H_
