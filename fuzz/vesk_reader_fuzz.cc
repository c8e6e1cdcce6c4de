// The reader library over any bytes, as a package or as an image: open, list, find, read every
// entry whole and in chunks, verify. It must judge the bytes, never crash, hang or read outside
// them.
#include <string>

#include "reader/package.h"

namespace {

// Entries may all point at one stream; reading stops after this many bytes in all.
constexpr size_t kReadBudget = 64 << 20;

void ReadAll(const vesk::reader::Package& package) {
  size_t budget = kReadBudget;
  const vesk::reader::ChunkSink spend = [&](const uint8_t*, size_t size) {
    budget = size < budget ? budget - size : 0;
    return budget > 0;
  };
  for (const vesk::reader::Entry& entry : package.entries()) {
    std::string err;
    if (budget > 0) package.ReadEntry(entry, spend, &err);
    // A sink that stops after its first chunk.
    package.ReadEntry(
        entry, [](const uint8_t*, size_t) { return false; }, &err);
    const vesk::reader::Entry* found = package.Find(entry.name);
    if (found == nullptr || found->number > entry.number) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string err;
  const std::unique_ptr<vesk::reader::Package> package = vesk::reader::Package::Open(
      vesk::reader::MemoryBytes(std::string(reinterpret_cast<const char*>(data), size)), &err);
  if (package == nullptr) return 0;
  ReadAll(*package);
  package->Find("index.htm");
  const std::vector<vesk::reader::Fault> faults = package->Verify([](uint64_t, uint64_t) {});
  // A package that opens complete and verifies clean reads in full.
  if (package->state() == vesk::reader::State::kComplete && faults.empty()) {
    for (const vesk::reader::Entry& entry : package->entries()) {
      std::string bytes;
      if (!package->ReadEntry(entry, &bytes, &err) || bytes.size() != entry.size) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
