#include "share_table_posix.h"

namespace vesk {

bool ShareTable::Add(const struct stat& st, int access, int share) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const Held& held : held_) {
    if (held.device != st.st_dev || held.inode != st.st_ino) continue;
    if ((access & ~held.share) != 0 || (held.access & ~share) != 0) return false;
  }
  held_.push_back({st.st_dev, st.st_ino, access, share});
  return true;
}

void ShareTable::Remove(const struct stat& st, int access, int share) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->device == st.st_dev && it->inode == st.st_ino && it->access == access &&
        it->share == share) {
      held_.erase(it);
      return;
    }
  }
}

}  // namespace vesk
