// Package::Verify: the faults Open found, and every compressed entry inflated and checksummed.
#include "fault_text.h"
#include "package.h"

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
  for (const Entry& e : entries_) {
    uint64_t inflated = 0, reported = 0;
    const ChunkSink count = [&](const uint8_t*, size_t size) {
      inflated += size;
      if (progress && inflated - reported >= kProgressStep) {
        reported = inflated;
        // size > inflated here, and stored_size < size, so the share cannot overflow the entry.
        const double share = static_cast<double>(inflated) / static_cast<double>(e.size);
        progress(done + static_cast<uint64_t>(share * static_cast<double>(e.stored_size)), total);
      }
      return true;
    };
    std::string err;
    // An entry whose fields keep it from being read has its fault from Open already.
    if (e.compressed == 1 && CheckEntryData(e, &err) && !ReadData(e, count, &err)) {
      AddEntryFault(&faults, e, err);
    }
    done = e.stored_size > total - done ? total : done + e.stored_size;
    if (progress) progress(done, total);
  }
  return faults;
}

}  // namespace vesk::reader
