// POSIX has no sharing modes, so the POSIX file system keeps its own table of the files it
// holds open and refuses an open that Windows would refuse with a sharing violation. Files are
// told apart by device and inode, so another spelling, a symbolic link or a hard link is the
// same file.
#ifndef VESK_COMPILER_SHARE_TABLE_POSIX_H_
#define VESK_COMPILER_SHARE_TABLE_POSIX_H_

#include <sys/stat.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace vesk {

// Access and sharing, as bit sets.
inline constexpr int kShareRead = 1;
inline constexpr int kShareWrite = 2;

// Safe to use from several threads at once.
class ShareTable {
 public:
  // Records an open with `access` and `share`; false, recording nothing, when it conflicts
  // with one already held.
  bool Add(const struct stat& st, int access, int share);
  void Remove(const struct stat& st, int access, int share);

 private:
  struct Held {
    dev_t device;
    ino_t inode;
    int access;
    int share;
  };
  // Split by inode, so that threads opening different files seldom wait for each other.
  struct Shard {
    std::mutex mutex;
    std::vector<Held> held;
  };
  static constexpr size_t kShards = 16;
  Shard& ShardOf(const struct stat& st);

  Shard shards_[kShards];
};

}  // namespace vesk

#endif  // VESK_COMPILER_SHARE_TABLE_POSIX_H_
