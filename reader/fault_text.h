// The pieces every message of the reader is made of, so that all of them name a field, an
// entry and an offset the same way.
#ifndef VESK_READER_FAULT_TEXT_H_
#define VESK_READER_FAULT_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/package.h"

namespace vesk::reader {

std::string Dec(uint64_t value);
std::string Hex(uint64_t value);    // "0x1f40"
std::string Hex32(uint32_t value);  // "0x00010004"
// An entry's name for a line of text: its bytes as stored, with control characters (which
// would break the line) written as \xNN.
std::string DisplayName(std::string_view name);
// "entry 3 (pages\a.htm)", the name as DisplayName shows it.
std::string EntryLabel(uint32_t number, std::string_view name);

void AddFault(std::vector<Fault>* faults, std::string text);
void AddEntryFault(std::vector<Fault>* faults, const Entry& entry, std::string text);
// For an entry whose name could not be read.
void AddEntryFault(std::vector<Fault>* faults, uint32_t number, std::string text);

}  // namespace vesk::reader

#endif  // VESK_READER_FAULT_TEXT_H_
