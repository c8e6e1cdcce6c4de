// The header's fields, and whether they let the index be read.
#include "format/byte_order.h"
#include "format/package_layout.h"
#include "reader/fault_text.h"
#include "reader/index.h"

namespace vesk::reader {

namespace {

// Raw deflate gives at most 258 bytes for two bits (a longest match of distance 1 in a
// dynamic block), 1032 bytes per stored byte; the slack covers a first short block.
constexpr uint64_t kMaxInflateRatio = 1032;
// Added once per index rather than per byte, so even a tiny stored size gets some room above the
// plain ratio.
constexpr uint64_t kInflateSlack = 1032;

// These faults stop nothing: CheckHeader can still return true with a wrong version or a non-zero
// reserved field, so its result alone does not say the header is faultless.
void CheckFixedFields(const Header& h, std::vector<Fault>* faults) {
  if (h.version != kPackageVersion) {
    AddFault(faults, "header: version " + Hex32(h.version) + " is not " + Hex32(kPackageVersion));
  }
  if (h.header_size != kHeaderSize) {
    AddFault(faults, "header: headerSize " + Dec(h.header_size) + " is not " + Dec(kHeaderSize));
  }
  if (h.reserved0 != 0) AddFault(faults, "header: reserved0 is " + Dec(h.reserved0) + ", not 0");
  if (h.reserved1 != 0) AddFault(faults, "header: reserved1 is " + Dec(h.reserved1) + ", not 0");
}

// Whether the index lies within the package, ending it.
bool CheckIndexPlace(const Header& h, uint64_t size, std::vector<Fault>* faults) {
  const std::string offset = "indexOffset " + Dec(h.index_offset);
  if (h.index_offset < kHeaderSize) {
    AddFault(faults, "header: " + offset + " lies inside the 40-byte header");
    return false;
  }
  // Settled before `size - h.index_offset` is computed below, which would otherwise wrap to a huge
  // room and let an index past the end through.
  if (h.index_offset > size) {
    AddFault(faults,
             "header: " + offset + " lies past the end of the package of " + Dec(size) + " bytes");
    return false;
  }
  const uint64_t end = h.index_offset + h.index_stored_size;
  if (h.index_stored_size > size - h.index_offset) {
    AddFault(faults, "header: the index (" + offset + ", indexStoredSize " +
                         Dec(h.index_stored_size) + ") ends at " + Dec(end) +
                         ", past the end of the package of " + Dec(size) + " bytes");
    return false;
  }
  // Bytes after the index are a fault but leave it readable, so the result stays true: offset 100
  // with 50 stored bytes in a package of 200 ends at 150 and still counts as placed.
  if (end != size) {
    AddFault(faults, "header: the index (" + offset + ", indexStoredSize " +
                         Dec(h.index_stored_size) + ") ends at " + Dec(end) +
                         ", but the package goes on to " + Dec(size));
  }
  return true;
}

void CheckEmptyPackage(const Header& h, bool placed, std::vector<Fault>* faults) {
  if (h.index_size != 0) {
    AddFault(faults, "header: indexSize " + Dec(h.index_size) + " for 0 entries, expected 0");
  }
  if (h.index_stored_size != 0) {
    AddFault(faults,
             "header: indexStoredSize " + Dec(h.index_stored_size) + " for 0 entries, expected 0");
  }
  // A misplaced index already has its fault from CheckIndexPlace; `placed` keeps the same offset
  // from being reported twice.
  if (placed && h.index_offset != kHeaderSize) {
    AddFault(faults, "header: indexOffset " + Dec(h.index_offset) +
                         " for 0 entries, expected 40 (an empty package is the header alone)");
  }
}

bool CheckIndexSizes(const Header& h, std::vector<Fault>* faults) {
  if (h.index_stored_size == 0) {
    AddFault(faults, "header: indexStoredSize 0 for " + Dec(h.entry_count) + " entries");
    return false;
  }
  // An entry takes its fixed part and at least one name byte. The count is widened first because a
  // 32-bit product could wrap and give a small minimum, and ParseIndex relies on this bound to
  // read the tag and topic.
  const uint64_t least =
      kIndexEntriesAt + static_cast<uint64_t>(h.entry_count) * (kIndexEntryFixedSize + 1);
  if (h.index_size < least) {
    AddFault(faults, "header: indexSize " + Dec(h.index_size) + " is too small for entryCount " +
                         Dec(h.entry_count) + ", which takes at least " + Dec(least) +
                         " index bytes");
    return false;
  }
  // For 10 stored bytes the limit is 10 * 1032 + 1032 = 11352, so an indexSize of 11353 is
  // refused.
  const uint64_t most = h.index_stored_size * kMaxInflateRatio + kInflateSlack;
  if (h.index_size > most) {
    AddFault(faults, "header: indexSize " + Dec(h.index_size) + " is more than the index of " +
                         Dec(h.index_stored_size) + " bytes could inflate to");
    return false;
  }
  return true;
}

}  // namespace

// Reads without a bounds check: the caller must have the whole header at `at`.
Header ReadHeader(const uint8_t* at) {
  using namespace header_field;
  Header h;
  h.magic = GetLe32(at + kMagicAt);
  h.version = GetLe32(at + kVersionAt);
  h.header_size = GetLe32(at + kHeaderSizeAt);
  h.reserved0 = GetLe32(at + kReserved0At);
  h.index_offset = GetLe64(at + kIndexOffsetAt);
  h.entry_count = GetLe32(at + kEntryCountAt);
  h.index_size = GetLe32(at + kIndexSizeAt);
  h.index_stored_size = GetLe32(at + kIndexStoredSizeAt);
  h.reserved1 = GetLe32(at + kReserved1At);
  return h;
}

bool CheckHeader(const Header& h, uint64_t package_size, std::vector<Fault>* faults) {
  CheckFixedFields(h, faults);
  if (h.index_offset == 0) {
    AddFault(faults,
             "header: indexOffset is 0: the package is unfinished (the build that wrote it did "
             "not finish)");
    return false;
  }
  const bool placed = CheckIndexPlace(h, package_size, faults);
  // False here is not a fault in itself: a correct empty package also returns it, with nothing
  // added to `faults`, as it has no index to inflate.
  if (h.entry_count == 0) {
    CheckEmptyPackage(h, placed, faults);
    return false;
  }
  // CheckIndexSizes stands first so that && does not skip it: a misplaced index still gets its
  // size faults.
  return CheckIndexSizes(h, faults) && placed;
}

}  // namespace vesk::reader
