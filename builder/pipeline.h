// The file loop of vesk build: N workers open, read, hash and compress the FILES lines while
// the calling thread hands the results to the PackageWriter strictly in project order, and stops
// at the first file that cannot be opened or written.
//
// Memory stays bounded: workers claim at most `window` lines ahead of the writer, and hold at
// most `budget` bytes of file data and compression buffers between them; the writer's next
// file is always admitted, so a file larger than the budget is still packed.
#ifndef VESK_BUILDER_PIPELINE_H_
#define VESK_BUILDER_PIPELINE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "builder/block_deflate.h"
#include "builder/cache.h"
#include "builder/index_stream.h"
#include "compiler/package_format.h"
#include "compiler/package_writer.h"
#include "compiler/platform.h"
#include "os/files.h"
#include "os/threads.h"

namespace vesk::build {

// An entry as the writer is to place it, known once every line is made: its fields, and its
// data, in the previous package or in memory.
struct PlannedEntry {
  const char* name = nullptr;  // the FILES line
  uint64_t size = 0;
  uint16_t compressed = 0;
  uint64_t stored_size = 0;
  uint32_t checksum = 0;
  const CacheRecord* reuse = nullptr;  // the previous package's data at reuse->offset, or else
  const uint8_t* data = nullptr;       // these stored_size bytes
};

struct PipelineOptions {
  int workers = 1;
  size_t window = 0;                      // 0: 256 per worker and 64 more
  uint64_t budget = uint64_t{128} << 20;  // bytes of buffers in flight
  // Sources (by their joined path) that are read and hashed again whatever their identity says:
  // those a watch saw written, which a write through a shared mapping does without moving the
  // times. Called from several threads at once.
  std::function<bool(const char* source_path)> reread;
  // Told, on the writer's thread and before anything is placed, every entry as it will be
  // placed, when the whole list was made before any worker had to wait for the writer (a list
  // within the window, on more than one worker, with no line that fails or is too large to
  // hold): for a reader that need not wait for the package to be written. The data lives until
  // the call returns.
  std::function<void(const std::vector<PlannedEntry>&)> on_planned;
};

// Told of each file as it is placed (or skipped), for progress display.
class PlacedListener {
 public:
  virtual ~PlacedListener() = default;
  virtual void Placed(uint64_t size) = 0;
};

struct Job;

// Hashes one buffer at a time on a thread of its own. With one worker, the thread that makes
// the files hands it a large file's bytes and compresses them meanwhile, where it would
// otherwise hash them first.
class BackgroundHasher {
 public:
  BackgroundHasher();
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // Sets `*out` to the hash of the `size` bytes at `data`, which stay as they are until Wait.
  // The thread is started by the first call; false, and nothing started, when it cannot be.
  bool Start(const uint8_t* data, size_t size, Hash* out);
  // Returns once the hash last started is set.
  void Wait();

 private:
  void Run();

  Mutex mutex_;
  CondVar cv_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  Hash* out_ = nullptr;
  bool busy_ = false;
  bool quit_ = false;
  bool started_ = false;  // the thread was tried
  bool running_ = false;
  ThreadGroup thread_;
};

// What a thread that makes files keeps from one file to the next.
struct MakerTools {
  std::unique_ptr<SourceFolder> folder;  // the last source's
  BlockDeflater deflater;
  BackgroundHasher* hasher = nullptr;  // with one worker
};

class Pipeline {
 public:
  // `output_identity` is the package's path as it stood before the build (nullptr when there
  // was nothing there): a line naming it is refused as the package being written.
  Pipeline(Platform& platform, PackageWriter& writer, IndexStream& index, PreviousBuild* previous,
           const FileIdentity* output_identity, const PipelineOptions& options);
  ~Pipeline();

  // Packs the lines of `list` (each NUL-terminated, then an empty one) of the project at
  // `project_path`.
  void Run(const char* project_path, const char* list, PlacedListener* listener);

  // The cache records of the entries placed, handed over once.
  std::vector<CacheRecord> TakeRecords() { return std::move(records_); }
  // How many files were copied from the previous package rather than compressed.
  uint64_t reused() const { return reused_; }

 private:
  // Workers.
  void Work();
  // Claims up to `max` lines in a row for worker number `maker` (-1: the writer), waiting for
  // room in the window (and, but for the first worker, for the index's thread to catch up); 0
  // once there are none. Hands the worker the jobs of its that were placed since, to free.
  size_t Claim(Job** jobs, size_t max, int maker, std::vector<std::unique_ptr<Job>>* placed);
  bool AcquireBudget(Job& job, uint64_t charge);
  void Complete(Job& job);
  void WaitForWriter(MutexLock& lock);
  void Produce(Job& job, MakerTools& tools);
  bool ReuseByPath(Job& job, MakerTools& tools);
  bool Reuse(Job& job, const CacheRecord* record);
  void ProduceFromSource(Job& job, const CacheRecord* record, MakerTools& tools);
  bool ReadSource(Job& job);
  bool JoinPath(Job& job);

  // The writer.
  // Tells on_planned the entries to be placed, once every line is made.
  void Plan();
  bool AwaitAllMade(MutexLock& lock);
  // Waits for finished jobs at the window's front and gives up to a batch of them; 0 once the
  // window is empty and the list done.
  size_t TakeReady(Job** jobs);
  // With the writer asleep: whether a batch of finished jobs at the front is worth waking it;
  // if not, sets the job to await.
  bool AwaitNext();
  // Places the next finished jobs; false once the loop is over.
  bool PlaceReady(PlacedListener* listener);
  bool Place(Job& job);
  bool PlaceData(Job& job, FileEntry& entry);
  bool CopyPlain(Job& job, FileEntry& entry);
  bool CopyReused(Job& job, FileEntry& entry);
  bool Reproduce(Job& job, FileEntry& entry);
  void Remember(const Job& job, const FileEntry& entry);

  Platform& platform_;
  PackageWriter& writer_;
  IndexStream& index_;
  PreviousBuild* previous_;
  const FileIdentity* output_identity_;
  PipelineOptions options_;
  char folder_[kMaxPath] = {};

  // Guards what follows, up to the writer's own state.
  Mutex mutex_;
  CondVar work_cv_;                          // workers wait for room or budget
  CondVar writer_cv_;                        // the writer waits for its next job
  std::deque<std::unique_ptr<Job>> window_;  // claimed and not yet placed, in order
  // Placed jobs, by the worker that claimed them: each frees its own, where the allocator
  // neither waits for another thread's heap nor makes it wait.
  std::vector<std::vector<std::unique_ptr<Job>>> placed_;
  const char* next_line_ = nullptr;
  size_t next_place_ = 0;
  // Lowered by the writer under the mutex (so that a worker waiting for room sees it), raised by
  // workers without it while there is room.
  std::atomic<uint64_t> in_flight_ = 0;
  bool stop_ = false;
  bool planning_ = false;  // the writer waits for the whole list, not for a batch
  bool writer_waiting_ = false;
  // While the writer sleeps, the job whose worker looks whether to wake it. Set under the mutex
  // and read without it by each worker that finished a job: set before the job's state is
  // looked at, while the worker sets that state before it reads this, so that either sees the
  // other.
  std::atomic<Job*> awaited_ = nullptr;
  int workers_waiting_ = 0;
  std::atomic<int> workers_started_ = 0;
  size_t claim_batch_ = 1;  // lines a worker claims at once

  // The writer's own.
  std::vector<CacheRecord> records_;
  uint64_t reused_ = 0;
};

}  // namespace vesk::build

#endif  // VESK_BUILDER_PIPELINE_H_
