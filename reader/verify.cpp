// Package::Verify: the faults Open found, and every compressed entry inflated and checksummed.
#include "reader/fault_text.h"
#include "reader/package.h"

namespace vesk::reader {

namespace {

// Progress within an entry is reported every this many inflated bytes, as the share of its
// stored bytes that the inflated bytes so far stand for.
constexpr uint64_t kProgressStep = 4u << 20;

}  // namespace

std::vector<Fault> Package::Verify(const ProgressFunction& progress) const {
  std::vector<Fault> faults = faults_;
  const uint64_t total = total_stored_size_;
  uint64_t done = 0;
  // Entries whose data overlaps data inflated before are reported as overlapping and not
  // inflated again: otherwise a small package of many entries over one stream would make
  // verifying cost many times the stream's worth. So the bytes inflated stay within the
  // package's size times deflate's largest ratio.
  uint64_t inflated_to = 0;
  // One sink for every entry (a std::function made per entry would allocate per entry).
  const Entry* entry = nullptr;
  uint64_t inflated = 0, reported = 0;
  const ChunkSink count = [&](const uint8_t*, size_t size) {
    inflated += size;
    if (progress && inflated - reported >= kProgressStep) {
      reported = inflated;
      // inflated <= size, so the share stays within the entry's stored bytes.
      const double share = static_cast<double>(inflated) / static_cast<double>(entry->size);
      progress(done + static_cast<uint64_t>(share * static_cast<double>(entry->stored_size)),
               total);
    }
    return true;
  };
  for (const Entry& e : entries_) {
    entry = &e;
    inflated = reported = 0;
    std::string err;
    // An entry whose fields keep it from being read has its fault from Open already.
    if (e.compressed == 1 && e.offset >= inflated_to && CheckEntryData(e, &err)) {
      inflated_to = e.offset + e.stored_size;
      if (!ReadData(e, count, &err)) AddEntryFault(&faults, e, err);
    }
    done = e.stored_size > total - done ? total : done + e.stored_size;
    if (progress) progress(done, total);
  }
  return faults;
}

}  // namespace vesk::reader
