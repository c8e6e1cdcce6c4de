#include "serve/entry_cache.h"

namespace vesk::serve {

std::shared_ptr<const std::string> EntryCache::Read(const reader::Package& package,
                                                    const reader::Entry& entry, std::string* err) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto kept = entries_.find(entry.number);
    if (kept != entries_.end()) return kept->second;
  }
  // Read without the lock: another thread may read the same entry meanwhile, and the first
  // to finish keeps its copy.
  auto bytes = std::make_shared<std::string>();
  if (!package.ReadEntry(entry, bytes.get(), err)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes_ + bytes->size() > bytes_max_) return bytes;
  const auto [kept, added] = entries_.emplace(entry.number, bytes);
  if (added) bytes_ += bytes->size();
  return kept->second;
}

}  // namespace vesk::serve
