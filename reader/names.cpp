/*
 * Finds entries by name without regard to ASCII case or the kind of slash. The hash and the
 * comparison both go through FoldNameByte, so names that match also hash alike, which the table
 * depends on. BuildNameTable and FindInNameTable must probe the same way: from the masked hash,
 * one slot at a time, wrapping at the end.
 */
#include "reader/names.h"

namespace vesk::reader {

uint8_t FoldNameByte(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 'a');
  return c == '\\' ? '/' : c;
}

bool NamesMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldNameByte(static_cast<uint8_t>(a[i])) != FoldNameByte(static_cast<uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

uint32_t NameHash(std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : name) {
    hash ^= FoldNameByte(static_cast<uint8_t>(c));
    hash *= 16777619u;
  }
  // FNV's low bits never see its high ones; the table masks the low bits, so mix them in
  // (the finish of MurmurHash3), or names that differ in a few digits cluster.
  hash ^= hash >> 16;
  hash *= 0x85ebca6bu;
  hash ^= hash >> 13;
  hash *= 0xc2b2ae35u;
  hash ^= hash >> 16;
  return hash;
}

namespace {

// A power of two, so that `slots - 1` works as a mask. 8 entries get 16 slots and 9 get 32; at
// least half stay empty, which ends each probe.
size_t SlotCount(size_t entries) {
  size_t slots = 16;
  while (slots < entries * 2) slots *= 2;
  return slots;
}

}  // namespace

std::vector<uint32_t> BuildNameTable(const std::vector<Entry>& entries) {
  std::vector<uint32_t> slots(SlotCount(entries.size()), 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    size_t at = NameHash(entries[i].name) & mask;
    while (slots[at] != 0 && !NamesMatch(entries[slots[at] - 1].name, entries[i].name)) {
      at = (at + 1) & mask;
    }
    // An occupied slot here holds an earlier entry of the same name, which stays.
    if (slots[at] == 0) slots[at] = i + 1;
  }
  return slots;
}

const Entry* FindInNameTable(const std::vector<uint32_t>& slots, const std::vector<Entry>& entries,
                             std::string_view name) {
  if (slots.empty()) return nullptr;
  const size_t mask = slots.size() - 1;
  for (size_t at = NameHash(name) & mask; slots[at] != 0; at = (at + 1) & mask) {
    const Entry& entry = entries[slots[at] - 1];
    if (NamesMatch(entry.name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace vesk::reader
