// The package's index, compressed while the files are still being placed. The index is one raw
// deflate stream at level 9 over the tag, the default topic and every entry's record; deflate
// gives the same stream whether its input comes at once or in pieces, so the writer feeds it
// entry by entry and the stream equals the one WriteIndex makes at the end. The compression
// runs on a thread of its own: on a rebuild, where most files are copied, it is the longest
// single piece of work, and the writer would otherwise wait on it. A writer that runs ahead of it
// by a few batches waits: the records in memory stay few, and on many small files, where the
// index is the longest piece of work, the other threads leave it a core.
#ifndef VESK_VESK_BUILD_INDEX_H_
#define VESK_VESK_BUILD_INDEX_H_

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "build_threads.h"
#include "package_format.h"

namespace vesk::build {

class IndexStream {
 public:
  // The records are handed to the compressing thread in batches of `batch_bytes`.
  explicit IndexStream(const uint8_t default_topic[kTopicFieldSize], size_t batch_bytes = 64 << 10);
  ~IndexStream();
  IndexStream(const IndexStream&) = delete;
  IndexStream& operator=(const IndexStream&) = delete;

  // Appends the entry's record.
  void Add(const FileEntry& entry);
  // Ends the stream. An index of no entries is not written at all: both lengths 0 and no
  // bytes, as WriteIndex does.
  bool Finish(uint32_t* index_size, std::string* err);
  const std::vector<uint8_t>& compressed() const { return out_; }
  // True from the moment the writer has to wait for the thread until the thread has caught up:
  // meanwhile the index is the longest piece of work left.
  bool behind() const { return behind_.load(std::memory_order_relaxed); }

 private:
  void HandOff();
  void Compress();  // the thread's loop
  bool Deflate(const uint8_t* data, size_t size, int flush);

  const size_t batch_bytes_;
  uint64_t entry_count_ = 0;
  std::string filling_;  // the writer's, until handed off
  // Shared with the thread.
  Mutex mutex_;
  CondVar handed_cv_;
  CondVar drained_cv_;  // the writer waits on it for handed_ to be taken
  std::string handed_;
  bool writer_waits_ = false;
  std::atomic<bool> behind_ = false;
  bool finishing_ = false;
  ThreadGroup thread_;
  bool threaded_ = false;
  // The thread's until it is joined (the writer's when there is no thread).
  z_stream stream_{};
  bool ok_ = false;
  uint64_t input_size_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace vesk::build

#endif  // VESK_VESK_BUILD_INDEX_H_
