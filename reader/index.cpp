// The inflated index: its tag, its default topic and its entries.
#include "reader/index.h"

#include <cstring>
#include <new>

#include "format/byte_order.h"
#include "format/package_layout.h"
#include "reader/fault_text.h"
#include "reader/inflate.h"

namespace vesk::reader {

namespace {

constexpr uint64_t kUnreachable = UINT64_MAX;

// Stops at the maximum instead of wrapping: with `a` 5 below it and `b` 10, the result is
// kUnreachable. A wrapped sum would give CheckEntries a small, plausible end for an entry with a
// huge offset.
uint64_t AddSaturating(uint64_t a, uint64_t b) {
  return b > kUnreachable - a ? kUnreachable : a + b;
}

// The caller must have checked that kIndexEntryFixedSize bytes remain at `at`. The name is left
// unset, since its length has to be judged first.
Entry ReadEntryFields(const uint8_t* at, uint32_t number) {
  using namespace entry_field;
  Entry e;
  e.number = number;
  e.size = GetLe64(at + kSizeAt);
  e.offset = GetLe64(at + kOffsetAt);
  e.stored_size = GetLe64(at + kStoredSizeAt);
  e.compressed = GetLe16(at + kCompressedAt);
  e.name_length = GetLe16(at + kNameLengthAt);
  e.checksum = GetLe32(at + kChecksumAt);
  return e;
}

// Reads entry `number` at index offset `at`; false when it cannot be read to its end.
bool ParseEntry(std::string_view index, uint32_t number, size_t* at, Entry* e,
                std::vector<Fault>* faults) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(index.data());
  // The subtraction cannot wrap: `*at` starts within the index by CheckHeader's minimum size, and
  // moves on only past a name found to fit.
  if (index.size() - *at < kIndexEntryFixedSize) {
    AddFault(faults, "index: entry " + Dec(number) + " at index offset " + Dec(*at) +
                         " is cut off: the index ends at " + Dec(index.size()));
    return false;
  }
  *e = ReadEntryFields(bytes + *at, number);
  if (e->name_length < 1 || e->name_length > kMaxNameLength) {
    AddEntryFault(faults, number,
                  "nameLength " + Dec(e->name_length) + " is not 1 to 259 (index offset " +
                      Dec(*at + entry_field::kNameLengthAt) + ")");
    return false;
  }
  const size_t name_at = *at + kIndexEntryFixedSize;
  if (index.size() - name_at < e->name_length) {
    AddEntryFault(faults, number,
                  "the name of " + Dec(e->name_length) + " bytes at index offset " + Dec(name_at) +
                      " runs past the end of the index at " + Dec(index.size()));
    return false;
  }
  e->name = index.substr(name_at, e->name_length);
  *at = name_at + e->name_length;
  // A NUL in the name is only a fault. `*at` is already at the next entry, so parsing goes on and
  // this entry is kept.
  const size_t nul = e->name.find('\0');
  if (nul != std::string_view::npos) {
    AddEntryFault(faults, *e, "the name has a NUL at byte " + Dec(nul));
  }
  return true;
}

void CheckFlags(const Entry& e, std::vector<Fault>* faults) {
  if (e.compressed == 0) {
    if (e.checksum != 0) {
      AddEntryFault(faults, e, "stored, but checksum is " + Hex32(e.checksum) + ", not 0");
    }
    if (e.stored_size != e.size) {
      AddEntryFault(
          faults, e,
          "stored, but storedSize " + Dec(e.stored_size) + " differs from size " + Dec(e.size));
    }
  } else if (e.compressed == 1) {
    // Equality is refused too, so an empty file can never be marked compressed: with size 0, every
    // storedSize fails this test.
    if (e.stored_size >= e.size) {
      AddEntryFault(
          faults, e,
          "compressed, but storedSize " + Dec(e.stored_size) + " is not below size " + Dec(e.size));
    }
  } else {
    AddEntryFault(faults, e, "compressed is " + Dec(e.compressed) + ", not 0 or 1");
  }
}

// `expected` is where the previous entry ends, or the header's end for entry 0. After an entry
// ending at 50, offset 45 overlaps and offset 60 leaves a gap. The order and the bounds are tested
// apart, so one entry can get both faults.
void CheckPlace(const Entry& e, uint64_t expected, uint64_t data_end, std::vector<Fault>* faults) {
  if (e.offset != expected) {
    const std::string offset = "offset " + Dec(e.offset);
    if (e.number == 0) {
      AddEntryFault(faults, e, offset + " is not 40: the first entry follows the header");
    } else if (e.offset < expected) {
      AddEntryFault(faults, e,
                    offset + " overlaps the previous entry, which ends at " + Dec(expected));
    } else {
      AddEntryFault(
          faults, e,
          offset + " leaves a gap after the previous entry, which ends at " + Dec(expected));
    }
  }
  // The offset is compared first so that the subtraction cannot wrap. With data_end 100 and offset
  // 90, a storedSize of 20 exceeds the 10 bytes left.
  if (e.offset > data_end || e.stored_size > data_end - e.offset) {
    AddEntryFault(faults, e,
                  "data (offset " + Dec(e.offset) + ", storedSize " + Dec(e.stored_size) +
                      ") runs past the end of the data area at " + Dec(data_end));
  }
}

}  // namespace

bool InflateIndex(const uint8_t* package, const Header& h, std::unique_ptr<char[]>* index,
                  std::vector<Fault>* faults) {
  // The size comes from the package and can be large, so a failed allocation is turned into a
  // fault instead of an exception.
  index->reset(new (std::nothrow) char[h.index_size]);
  if (*index == nullptr) {
    AddFault(faults, "index: indexSize " + Dec(h.index_size) + " bytes do not fit in memory");
    return false;
  }
  std::string err;
  // Anything but an exact fit is refused, and the buffer is released so that no partly filled
  // index is left to the caller.
  if (InflateInto(package + h.index_offset, h.index_stored_size,
                  reinterpret_cast<uint8_t*>(index->get()), h.index_size,
                  SizeNames{"indexSize", "indexStoredSize"}, &err) != Inflated::kExactly) {
    AddFault(faults, "index: " + err + " (index at offset " + Dec(h.index_offset) + ")");
    index->reset();
    return false;
  }
  return true;
}

// Faults in the tag or the topic field do not stop the reading; only an entry that cannot be read
// to its end does. `topic` points into `index`, whose bytes must outlive it.
bool ParseIndex(std::string_view index, uint32_t entry_count, std::string_view* topic,
                std::vector<Entry>* entries, std::vector<Fault>* faults) {
  // CheckHeader made sure the index holds the tag, the topic and entry_count fixed parts.
  if (std::memcmp(index.data(), kIndexTag, kIndexTagSize) != 0) {
    AddFault(faults, "index: the tag is not \"[FILES]\\0\"");
  }
  const std::string_view field = index.substr(kIndexTagSize, kTopicFieldSize);
  const size_t nul = field.find('\0');
  // `*topic` is not written in this case and keeps the value the caller gave it.
  if (nul == std::string_view::npos) {
    AddFault(faults, "index: the default topic has no NUL within its 260 bytes");
  } else {
    *topic = field.substr(0, nul);
    // The search starts at the NUL itself and gives a position within the field, so the tag's size
    // is added for the message. For "a.htm" the NUL is at 5; a stray byte at 9 is reported at
    // kIndexTagSize + 9.
    const size_t junk = field.find_first_not_of('\0', nul);
    if (junk != std::string_view::npos) {
      AddFault(faults,
               "index: the default topic field has a non-zero byte after its NUL, at "
               "index offset " +
                   Dec(kIndexTagSize + junk));
    }
  }
  // CheckHeader has already held entry_count to what indexSize can contain, so a false count
  // cannot ask for an unrelated amount of memory here.
  entries->reserve(entry_count);
  size_t at = kIndexEntriesAt;
  for (uint32_t i = 0; i < entry_count; ++i) {
    Entry e;
    if (!ParseEntry(index, i, &at, &e, faults)) {
      // Entries vary in length, so the start of the next one is unknown once one fails; those
      // already read are dropped as well.
      entries->clear();
      *topic = std::string_view();
      return false;
    }
    entries->push_back(e);
  }
  if (at != index.size()) {
    AddFault(faults, "index: " + Dec(index.size() - at) +
                         " bytes follow the last entry, which ends at index offset " + Dec(at) +
                         " (indexSize " + Dec(index.size()) + ")");
  }
  return true;
}

void CheckEntries(const std::vector<Entry>& entries, uint64_t data_end,
                  std::vector<Fault>* faults) {
  uint64_t expected = kHeaderSize;
  for (const Entry& e : entries) {
    CheckFlags(e, faults);
    CheckPlace(e, expected, data_end, faults);
    // Continues from the entry's own offset, so one misplaced entry does not fault all that
    // follow. With 10 bytes each at 40, 60 and 70, only the second is reported: it was expected at
    // 50, and the third at 70.
    expected = AddSaturating(e.offset, e.stored_size);
  }
  // Only a gap is reported here, as CheckPlace has already reported an entry that runs past
  // data_end.
  if (!entries.empty() && expected < data_end) {
    AddFault(faults, "header: indexOffset " + Dec(data_end) +
                         " leaves a gap after the last entry, which ends at " + Dec(expected));
  }
}

}  // namespace vesk::reader
