// The entries of one package as the server read them, so that a page asked for again is not
// inflated again.
#ifndef VESK_SERVE_ENTRY_CACHE_H_
#define VESK_SERVE_ENTRY_CACHE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "reader/package.h"

namespace vesk::serve {

// Keyed by the entry's place in the index, so it belongs to one package: it goes with it.
// Holds at most `bytes_max` bytes of entries; once full, entries not yet kept are read again
// at every request (a preview's pages fit many times over). Safe to use from any thread.
class EntryCache {
 public:
  explicit EntryCache(uint64_t bytes_max) : bytes_max_(bytes_max) {}

  // The entry's bytes, read and checked the first time they are asked for. Null, with the
  // reader's reason, when the entry cannot be read; a damaged entry is never kept.
  std::shared_ptr<const std::string> Read(const reader::Package& package,
                                          const reader::Entry& entry, std::string* err);

 private:
  const uint64_t bytes_max_;
  std::mutex mutex_;
  std::unordered_map<uint32_t, std::shared_ptr<const std::string>> entries_;
  uint64_t bytes_ = 0;
};

}  // namespace vesk::serve

#endif  // VESK_SERVE_ENTRY_CACHE_H_
