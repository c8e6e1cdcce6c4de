/*
 * Lets an open join those already held on the same file only when access and sharing agree both
 * ways. Add tests and records under one shard lock, so two conflicting opens cannot both pass.
 * Remove must get the same file, access and share as Add did, or it finds nothing and the record
 * stays.
 */
#include "compiler/share_table_posix.h"

namespace vesk {

ShareTable::Shard& ShareTable::ShardOf(const struct stat& st) {
  return shards_[static_cast<size_t>(st.st_ino ^ st.st_dev) % kShards];
}

bool ShareTable::Add(const struct stat& st, int access, int share) {
  Shard& shard = ShardOf(st);
  const std::lock_guard<std::mutex> lock(shard.mutex);
  for (const Held& held : shard.held) {
    if (held.device != st.st_dev || held.inode != st.st_ino) continue;
    // With a holder that reads and shares reading (1, 1), a new open for writing gives 2 & ~1 = 2
    // and is refused.
    if ((access & ~held.share) != 0 || (held.access & ~share) != 0) return false;
  }
  shard.held.push_back({st.st_dev, st.st_ino, access, share});
  return true;
}

void ShareTable::Remove(const struct stat& st, int access, int share) {
  Shard& shard = ShardOf(st);
  const std::lock_guard<std::mutex> lock(shard.mutex);
  for (auto it = shard.held.begin(); it != shard.held.end(); ++it) {
    if (it->device == st.st_dev && it->inode == st.st_ino && it->access == access &&
        it->share == share) {
      // One record only: equal opens each hold their own.
      shard.held.erase(it);
      return;
    }
  }
}

}  // namespace vesk
