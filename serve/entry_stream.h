// A large entry's bytes for a response, inflated on a thread of its own a few chunks ahead of
// the socket: the server's event loop never waits for the inflater, and never holds the whole
// entry. The last chunk is held back until the read has ended: a read to the entry's end is
// only known sound once its checksum matched, and a damaged entry must never reach a client
// whole.
#ifndef VESK_SERVE_ENTRY_STREAM_H_
#define VESK_SERVE_ENTRY_STREAM_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader/package.h"

namespace vesk::serve {

class EntryStream {
 public:
  static constexpr size_t kChunkBytes = 64 * 1024;
  static constexpr size_t kChunksAhead = 4;  // what the reading thread may hold before it waits

  enum class Got {
    kChunk,  // the next bytes are in the chunk
    kWait,   // none yet: `wake` is called when there are
    kEnd,    // every byte asked for was taken
    kFault,  // the entry is damaged: the reader's reason is in `err`; at least the last byte
             // asked for was never given
  };

  // Starts reading bytes `first`..`last` (inclusive) of `entry`. `wake` is called on the
  // reading thread, once after each Take that returned kWait, when Take has more to say.
  EntryStream(std::shared_ptr<const reader::Package> package, const reader::Entry& entry,
              uint64_t first, uint64_t last, std::function<void()> wake);
  // Stops the reading (at the next chunk) and waits for its thread.
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  // The next bytes, swapped into `chunk`: the buffer it held is used again for later chunks.
  Got Take(std::string* chunk, std::string* err);

 private:
  void Read();
  bool Put(const uint8_t* data, size_t size);  // false once stopped
  void Finish(bool sound, std::string err);

  const std::shared_ptr<const reader::Package> package_;
  const reader::Entry entry_;
  const uint64_t first_;
  const uint64_t last_;
  const std::function<void()> wake_;

  std::mutex mutex_;
  std::condition_variable space_;
  std::deque<std::string> chunks_;
  std::string held_;  // the last piece read: queued when more comes, or when the read was sound
  std::vector<std::string> spare_;
  bool waiting_ = false;  // Take said kWait, and `wake` was not called since
  bool done_ = false;
  bool stopped_ = false;
  bool sound_ = true;
  std::string err_;
  std::thread thread_;  // last: started once the rest is ready
};

}  // namespace vesk::serve

#endif  // VESK_SERVE_ENTRY_STREAM_H_
