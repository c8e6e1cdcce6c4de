/*
 * Turns numbers, entry names and faults into the text of the reader's messages. The Add functions
 * store a fault's text apart from its entry number and name, and FaultMessage joins them only when
 * a line is wanted.
 */
#include "reader/fault_text.h"

#include <cstdio>

namespace vesk::reader {

std::string Dec(uint64_t value) { return std::to_string(value); }

std::string Hex(uint64_t value) {
  // Room for 0x, 16 digits and the NUL.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
  return text;
}

std::string DisplayName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control
    // character. Such bytes are kept as they are.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::string EntryLabel(uint32_t number, std::string_view name) {
  std::string label = "entry " + Dec(number);
  // An empty name leaves the label at the number alone, such as "entry 3".
  if (!name.empty()) label += " (" + DisplayName(name) + ")";
  return label;
}

std::string FaultMessage(const Fault& fault) {
  // A fault without an entry concerns the whole package and stands without a label.
  if (!fault.entry) return fault.fault;
  return EntryLabel(*fault.entry, fault.name) + ": " + fault.fault;
}

void AddFault(std::vector<Fault>* faults, std::string text) {
  faults->push_back(Fault{std::nullopt, std::string(), std::move(text)});
}

void AddEntryFault(std::vector<Fault>* faults, const Entry& entry, std::string text) {
  faults->push_back(Fault{entry.number, std::string(entry.name), std::move(text)});
}

void AddEntryFault(std::vector<Fault>* faults, uint32_t number, std::string text) {
  faults->push_back(Fault{number, std::string(), std::move(text)});
}

}  // namespace vesk::reader
