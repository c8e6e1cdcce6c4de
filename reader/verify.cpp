// Package::Verify: the faults Open found, and every compressed entry inflated and checksummed.
#include "fault_text.h"
#include "package.h"

namespace vesk::reader {

std::vector<Fault> Package::Verify(const ProgressFunction& progress) const {
  std::vector<Fault> faults = faults_;
  const uint64_t total = total_stored_size_;
  uint64_t done = 0;
  const ChunkSink discard = [](const uint8_t*, size_t) { return true; };
  for (const Entry& e : entries_) {
    std::string err;
    // An entry whose fields keep it from being read has its fault from Open already.
    if (e.compressed == 1 && CheckEntryData(e, &err) && !ReadData(e, discard, &err)) {
      AddEntryFault(&faults, e, err);
    }
    done = e.stored_size > total - done ? total : done + e.stored_size;
    if (progress) progress(done, total);
  }
  return faults;
}

}  // namespace vesk::reader
