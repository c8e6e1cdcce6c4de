// The package's index, compressed while the files are still being placed. The index is one raw
// deflate stream at level 9 over the tag, the default topic and every entry's record; deflate
// gives the same stream whether its input comes at once or in pieces, so the writer feeds it
// entry by entry and the stream equals the one WriteIndex makes at the end. The compression
// runs on a thread of its own: on a rebuild, where most files are copied, it is the longest
// single piece of work, and the writer would otherwise wait on it. A writer that runs ahead of it
// by a few batches waits: the records in memory stay few, and on many small files, where the
// index is the longest piece of work, the other threads leave it a core.
//
// With the built-in deflate (builder/index_deflate.h), the compressor's state is kept at
// checkpoints along the stream, for the build cache. A rebuild handed the previous build's
// checkpoints and index first only compares the records with the previous index (inflated as they
// come): while they are the same, nothing is compressed. At the first byte that differs (or the
// end), the stream is taken up at the last checkpoint before it, behind the previous package's
// compressed bytes up to it; the hash of the input before a checkpoint is checked before it is
// used.
#ifndef VESK_BUILDER_INDEX_STREAM_H_
#define VESK_BUILDER_INDEX_STREAM_H_

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "builder/hash.h"
#include "builder/index_deflate.h"
#include "compiler/package_format.h"
#include "os/threads.h"

namespace vesk::build {

// The compressor's state after the index's first `input` bytes.
struct IndexCheckpoint {
  uint64_t input = 0;
  Hash input_hash{};        // SHA-256 of those bytes
  uint64_t output = 0;      // compressed bytes that had come out
  uint32_t output_crc = 0;  // their CRC-32
  // The state (IndexDeflater::Save) where the store keeps it.
  uint64_t state_at = 0;
  uint32_t state_size = 0;
  uint32_t state_crc = 0;
};

// Where the checkpoints' states are kept (a file of their own beside the build cache): a
// rebuild reads the one it takes up and writes the new ones behind those it keeps. A state is
// checked against its CRC-32 when it is read, so one overwritten since is never used.
class IndexStateStore {
 public:
  virtual ~IndexStateStore() = default;
  virtual bool Read(uint64_t at, uint32_t size, std::string* state) = 0;
  virtual bool Write(uint64_t at, const std::string& state) = 0;
  // Drops whatever lies from `size` on.
  virtual void Cut(uint64_t size) = 0;
};

struct IndexCheckpoints {
  uint64_t spacing = 0;                 // input between two checkpoints
  std::vector<IndexCheckpoint> points;  // by input, ascending
};

// What a rebuild takes the stream up from.
struct IndexResume {
  IndexCheckpoints checkpoints;
  // The previous index, compressed, as its package holds it.
  std::vector<uint8_t> compressed;
};

class IndexStream {
 public:
  // The records are handed to the compressing thread in batches of `batch_bytes`. With the
  // built-in deflate and a store, a checkpoint is taken every `spacing` bytes of input, and the
  // spacing doubles when there are more than `max_checkpoints`. `kind` is the compressor (tests
  // choose).
  explicit IndexStream(const uint8_t default_topic[kTopicFieldSize],
                       IndexStateStore* store = nullptr, size_t batch_bytes = 64 << 10,
                       IndexDeflater::Kind kind = IndexDeflater::Preferred(),
                       uint64_t spacing = 16 << 10, size_t max_checkpoints = 32);
  ~IndexStream();
  IndexStream(const IndexStream&) = delete;
  IndexStream& operator=(const IndexStream&) = delete;

  // The spacing that gives at most `max_checkpoints` checkpoints over an index of about
  // `expected` bytes: 16 KiB, or the power of two above expected / max_checkpoints.
  static uint64_t SpacingFor(uint64_t expected, size_t max_checkpoints = 32);
  // Before the first Add: the previous build's checkpoints and compressed index. Ignored without
  // the built-in deflate.
  void ResumeFrom(IndexResume resume);
  // Appends the entry's record.
  void Add(const FileEntry& entry);
  // Ends the stream. An index of no entries is not written at all: both lengths 0 and no
  // bytes, as WriteIndex does.
  bool Finish(uint32_t* index_size, std::string* err);
  const std::vector<uint8_t>& compressed() const { return out_; }
  // The checkpoints of the stream that Finish ended (none without the built-in deflate, and none
  // when it was not ended).
  IndexCheckpoints TakeCheckpoints() {
    return finished_ ? std::move(checkpoints_) : IndexCheckpoints();
  }
  bool finished() const { return finished_; }
  // After Finish: the input bytes that were compressed, not taken from the previous build's.
  uint64_t compressed_input() const { return compressed_input_; }
  // True from the moment the writer has to wait for the thread until the thread has caught up:
  // meanwhile the index is the longest piece of work left.
  bool behind() const { return behind_.load(std::memory_order_relaxed); }

 private:
  void HandOff();
  void Run();  // the thread's loop
  // The thread's (the writer's once it is joined):
  void Feed(const uint8_t* data, size_t size);
  // The length of the previous index's bytes that `size` more bytes fed at input_size_ repeat.
  size_t Repeated(const uint8_t* data, size_t size);
  void Compress(const uint8_t* data, size_t size);
  void TakeCheckpoint();
  // Ends matching, the first `same` bytes fed being the previous index's: the stream goes on
  // from the last checkpoint within them.
  void TakeUp(uint64_t same);
  bool Restore(const IndexCheckpoint& checkpoint);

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
  std::unique_ptr<IndexDeflater> deflater_;
  bool ok_ = false;
  uint64_t input_size_ = 0;  // fed so far
  uint64_t compressed_input_ = 0;
  bool finished_ = false;
  std::vector<uint8_t> out_;
  Sha256 hasher_;  // of the input compressed (or matched)
  IndexStateStore* const store_;
  const size_t max_checkpoints_;
  IndexCheckpoints checkpoints_;
  uint64_t store_end_ = 0;  // where the next state goes
  std::string state_;
  uint64_t next_checkpoint_ = 0;  // 0: none are taken
  uint32_t output_crc_ = 0;
  size_t output_crc_at_ = 0;
  // While matching the previous index: every byte fed, and the previous index inflated as far
  // as they go.
  std::atomic<bool> matching_ = false;  // the writer reads it to hand records off sooner
  IndexResume resume_;
  std::string fed_;
  z_stream inflater_{};
  bool inflating_ = false;
  std::vector<uint8_t> previous_;
};

}  // namespace vesk::build

#endif  // VESK_BUILDER_INDEX_STREAM_H_
