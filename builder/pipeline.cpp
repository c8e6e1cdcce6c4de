#include "builder/pipeline.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "builder/crc.h"

namespace vesk::build {

namespace {

constexpr uint32_t kReuseChunk = 1 << 20;
// Jobs the writer is woken for at once, and room made before waiting workers are woken.
constexpr size_t kBatch = 128;
constexpr uint64_t kBatchBytes = 64 << 10;
// Lines a worker claims at once in a long list (in a short one, one: a few large files are
// shared out between the workers). Each claim and each placing is a lock taken, contended by
// every thread, which costs more than a small file.
constexpr size_t kClaimBatch = 8;
// Smaller files are hashed by the thread that compresses them: a switch to another thread
// costs about what hashing a few KiB does.
constexpr uint64_t kHashBesideSize = 64 << 10;

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeDeleter>;

uint32_t Crc(uint32_t crc, const uint8_t* data, uint64_t size) {
  return Crc32(crc, data, static_cast<size_t>(size));
}

}  // namespace

enum class Outcome {
  kPathTooLong,
  kNotOpened,
  kCompressed,  // `data` holds the deflate stream
  kStored,      // `data` holds the file's bytes
  kCopy,        // the writer copies the source stored (too large to hold)
  kReuse,       // the writer copies the data of `reuse` from the previous package (`source`
                // is open, or, the file known by its path to be unchanged, not opened at all)
  kDropped,     // claimed after the loop ended
};

struct Job {
  size_t place = 0;
  const char* line = nullptr;
  char source_path[kMaxPath] = {};
  Outcome outcome = Outcome::kDropped;
  std::string err;
  std::unique_ptr<File> source;
  uint64_t size = 0;
  Buffer data;
  uint64_t length = 0;  // bytes of `data` in use
  uint32_t checksum = 0;
  uint32_t data_crc = 0;  // of the data placed, for the cache
  std::string read_err;   // a read failed after `length` bytes
  const CacheRecord* reuse = nullptr;
  bool cacheable = false;  // identity and hash describe the bytes placed
  FileIdentity identity;
  Hash hash{};
  uint64_t charge = 0;
  int maker = -1;                  // the worker that claimed it, which also frees it
  std::atomic<bool> done = false;  // set by its worker without the mutex
};

Pipeline::Pipeline(Platform& platform, PackageWriter& writer, IndexStream& index,
                   PreviousBuild* previous, const FileIdentity* output_identity,
                   const PipelineOptions& options)
    : platform_(platform),
      writer_(writer),
      index_(index),
      previous_(previous),
      output_identity_(output_identity),
      options_(options) {
  if (options_.workers < 1) options_.workers = 1;
  if (options_.window == 0) options_.window = 256 * static_cast<size_t>(options_.workers) + 64;
  placed_.resize(static_cast<size_t>(options_.workers));
}

Pipeline::~Pipeline() = default;

void Pipeline::Run(const char* project_path, const char* list, PlacedListener* listener) {
  std::memcpy(folder_, project_path, strnlen(project_path, kMaxPath - 1));
  platform_.PathRemoveFileSpec(folder_);
  next_line_ = list;
  size_t lines = 0;
  for (const char* line = list; *line != 0; line += std::strlen(line) + 1) ++lines;
  claim_batch_ = lines >= 4 * kClaimBatch * static_cast<size_t>(options_.workers) ? kClaimBatch : 1;
  records_.reserve(lines);
  ThreadGroup workers;
  if (options_.workers > 1 && workers.Start(options_.workers, [this] { Work(); }) > 0) {
    if (options_.on_planned && lines <= options_.window) Plan();
    while (PlaceReady(listener)) {
    }
  } else {
    // One worker, or no thread could be started: each file is made here, then placed. A
    // thread of its own would only add switches between the two.
    Job* job = nullptr;
    BackgroundHasher hasher;
    MakerTools tools;
    tools.folder = platform_.files().NewSourceFolder();
    tools.hasher = &hasher;
    while (Claim(&job, 1, -1, nullptr) == 1) {
      Produce(*job, tools);
      Complete(*job);
      if (!PlaceReady(listener)) break;
    }
  }
  workers.Join();
  for (std::unique_ptr<Job>& job : window_) job->source.reset();
  window_.clear();
}

bool Pipeline::PlaceReady(PlacedListener* listener) {
  Job* jobs[kBatch];
  const size_t ready = TakeReady(jobs);
  if (ready == 0) return false;
  size_t placed = 0;
  uint64_t freed = 0;
  bool go_on = true;
  while (go_on && placed < ready) {
    Job& job = *jobs[placed++];
    go_on = Place(job);
    if (listener != nullptr) listener->Placed(job.size);
    job.source.reset();
    freed += job.charge;
  }
  std::unique_ptr<Job> finished[kBatch];  // freed after the lock is let go
  bool wake = false;
  {
    MutexLock lock(mutex_);
    in_flight_ -= freed;
    for (size_t i = 0; i < placed; ++i) {
      std::unique_ptr<Job>& job = window_.front();
      if (job->maker >= 0) {
        placed_[static_cast<size_t>(job->maker)].push_back(std::move(job));
      } else {
        finished[i] = std::move(job);
      }
      window_.pop_front();
    }
    if (!go_on) stop_ = true;
    // Workers are woken when a batch of room was made, or by the writer before it sleeps.
    wake = !go_on || (workers_waiting_ > 0 && window_.size() + kBatch <= options_.window);
  }
  if (wake) work_cv_.NotifyAll();
  return go_on;
}

// ---- workers ----

void Pipeline::Work() {
  const int number = workers_started_.fetch_add(1);
  Job* jobs[kClaimBatch];
  std::vector<std::unique_ptr<Job>> placed;
  MakerTools tools;
  tools.folder = platform_.files().NewSourceFolder();
  while (const size_t claimed = Claim(jobs, claim_batch_, number, &placed)) {
    placed.clear();
    for (size_t i = 0; i < claimed; ++i) {
      Produce(*jobs[i], tools);
      Complete(*jobs[i]);
    }
  }
}

// While the index's thread is behind, on many small files, the index is the longest piece of
// work: the first worker goes on alone and the others leave their cores to that thread. (The
// writer waits for it meanwhile; the first worker keeps the window full.)
size_t Pipeline::Claim(Job** jobs, size_t max, int maker,
                       std::vector<std::unique_ptr<Job>>* placed) {
  MutexLock lock(mutex_);
  while (!stop_ && *next_line_ != 0 &&
         (window_.size() >= options_.window || (maker > 0 && index_.behind()))) {
    WaitForWriter(lock);
  }
  if (placed != nullptr) placed->swap(placed_[static_cast<size_t>(maker)]);
  size_t claimed = 0;
  while (claimed < max && !stop_ && *next_line_ != 0 && window_.size() < options_.window) {
    auto job = std::make_unique<Job>();
    job->place = next_place_++;
    job->maker = maker;
    job->line = next_line_;
    next_line_ += std::strlen(next_line_) + 1;
    jobs[claimed++] = job.get();
    if (writer_waiting_ && awaited_ == nullptr) awaited_ = job.get();
    window_.push_back(std::move(job));
  }
  if (*next_line_ == 0) writer_cv_.NotifyOne();  // the writer may wait for the list's end
  return claimed;
}

// The writer's next job is always admitted, so the loop moves on whatever the sizes. While the
// budget has room, no lock is taken: on small files it would be taken for each, by every worker.
bool Pipeline::AcquireBudget(Job& job, uint64_t charge) {
  if (charge == 0) return true;
  uint64_t in_flight = in_flight_.load(std::memory_order_relaxed);
  while (in_flight + charge <= options_.budget) {
    if (in_flight_.compare_exchange_weak(in_flight, in_flight + charge,
                                         std::memory_order_relaxed)) {
      job.charge = charge;
      return true;
    }
  }
  MutexLock lock(mutex_);
  while (!stop_ && in_flight_ + charge > options_.budget && window_.front().get() != &job) {
    WaitForWriter(lock);
  }
  if (stop_) return false;
  in_flight_ += charge;
  job.charge = charge;
  return true;
}

// The writer is woken for a batch of finished jobs, not for each: every wake is a switch
// between threads, which costs more than placing a small file. While it sleeps, only the job
// it awaits looks again (others take no lock): the first of the batch not yet finished.
void Pipeline::Complete(Job& job) {
  job.done = true;
  if (awaited_ != &job) return;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    wake = writer_waiting_ && AwaitNext();
  }
  // After the lock is let go, so that the writer does not wake only to wait for it.
  if (wake) writer_cv_.NotifyOne();
}

// Worth a wake: a batch of files, or of bytes, or the end of the list. Waking the writer for
// fewer small files only because it caught up would switch threads at every claim. A worker
// that cannot go on wakes it itself (WaitForWriter). Otherwise the job to await next is set:
// the first unfinished one, or, with none in the window, the next one claimed.
bool Pipeline::AwaitNext() {
  while (planning_) {
    size_t made = 0;
    while (made < window_.size() && window_[made]->done) ++made;
    if (made == window_.size()) {
      awaited_ = nullptr;  // the next line claimed, if any
      return *next_line_ == 0;
    }
    awaited_ = window_[made].get();
    if (!awaited_.load()->done) return false;
  }
  for (;;) {
    size_t ready = 0;
    uint64_t bytes = 0;
    while (ready < window_.size() && ready < kBatch && window_[ready]->done) {
      bytes += window_[ready]->size;
      ++ready;
    }
    if (ready > 0 && (ready == kBatch || bytes >= kBatchBytes || *next_line_ == 0)) {
      awaited_ = nullptr;
      return true;
    }
    Job* next = ready < window_.size() ? window_[ready].get() : nullptr;
    awaited_ = next;
    // Finished before it was awaited, its worker did not look: looked at here.
    if (next == nullptr || !next->done) return false;
  }
}

// A worker that cannot go on wakes the writer first should it sleep on finished work.
void Pipeline::WaitForWriter(MutexLock& lock) {
  // A writer waiting for the whole list gives up on it.
  if (writer_waiting_ && (planning_ || (!window_.empty() && window_.front()->done))) {
    writer_cv_.NotifyOne();
  }
  ++workers_waiting_;
  work_cv_.Wait(lock);
  --workers_waiting_;
}

bool Pipeline::JoinPath(Job& job) {
  std::memcpy(job.source_path, folder_, kMaxPath);
  if (std::strlen(job.line) > kMaxNameLength) return false;
  return platform_.PathAppend(job.source_path, job.line);
}

// The file system opens and closes sources for several threads at once.
void Pipeline::Produce(Job& job, MakerTools& tools) {
  if (!JoinPath(job)) {
    job.outcome = Outcome::kPathTooLong;
    return;
  }
  job.outcome = Outcome::kNotOpened;
  if (ReuseByPath(job, tools)) return;
  job.source = platform_.files().OpenSourceNear(job.source_path, tools.folder.get(), &job.err);
  if (job.source == nullptr) return;
  // Taken once the source is open, before it is read. Should it change after this, its next
  // identity differs from the one recorded, or, changed within the same tick of the clock, it
  // counts as racily clean; either way the next build reads it again. The hash recorded is of
  // the bytes actually packed, so a change while they were read leads to no wrong reuse either.
  const bool identified = job.source->IdentifyAtOpen(&job.identity);
  if (identified && output_identity_ != nullptr && job.identity.SameFile(*output_identity_)) {
    job.source.reset();
    job.err = kInUseByThisBuild;
    return;
  }
  if (identified) {
    job.size = job.identity.size;
  } else if (!job.source->GetSize(&job.size, &job.err)) {
    return;
  }

  const CacheRecord* record =
      previous_ == nullptr || !identified ? nullptr : previous_->Find(job.place, job.source_path);
  if (Reuse(job, record)) return;
  const uint64_t charge =
      job.size > kMaxCompressibleSize ? 0 : job.size + BlockBound(static_cast<uint32_t>(job.size));
  if (!AcquireBudget(job, charge)) {
    job.outcome = Outcome::kDropped;
    return;
  }
  ProduceFromSource(job, record, tools);
  job.cacheable = job.cacheable && identified;
  // The bytes are in memory: the writer needs the source no more.
  if (job.outcome == Outcome::kCompressed || job.outcome == Outcome::kStored) job.source.reset();
}

// In a rebuild, a source whose identity by its path is the one recorded is reused without being
// opened: half the system calls of a copied file, where a rebuild spends most of its time on
// them before the index.
bool Pipeline::ReuseByPath(Job& job, MakerTools& tools) {
  bool regular = false;
  if (!kUnchangedFileOpens || previous_ == nullptr ||
      !platform_.files().IdentifyNear(job.source_path, tools.folder.get(), &job.identity,
                                      &regular) ||
      !regular || (output_identity_ != nullptr && job.identity.SameFile(*output_identity_))) {
    return false;
  }
  job.size = job.identity.size;
  return Reuse(job, previous_->Find(job.place, job.source_path));
}

// The previous build's data is the job's when its source, as identified, is the one recorded and
// not racily clean.
bool Pipeline::Reuse(Job& job, const CacheRecord* record) {
  if (record == nullptr || !(record->identity == job.identity) || record->size != job.size ||
      previous_->Racy(*record) || (options_.reread && options_.reread(job.source_path))) {
    return false;
  }
  job.outcome = Outcome::kReuse;
  job.reuse = record;
  job.hash = record->hash;
  job.cacheable = true;
  return true;
}

// Reads the source into `job.data` up to its end (which may lie past the size it had), or up to a
// failed read (`job.read_err`). False, with nothing read, when memory runs out: the writer then
// copies the source itself.
bool Pipeline::ReadSource(Job& job) {
  uint64_t room = job.size + 1;
  Buffer data(static_cast<uint8_t*>(std::malloc(room)));
  if (data == nullptr) return false;
  uint64_t have = 0;
  for (;;) {
    if (have == room) {
      room += room / 2 + kCopyBufferSize;  // it grew since its size was taken
      auto* grown = static_cast<uint8_t*>(std::realloc(data.get(), room));
      if (grown == nullptr) return false;
      data.release();
      data.reset(grown);
    }
    const uint64_t want = room - have < UINT32_MAX ? room - have : UINT32_MAX;
    uint32_t got = 0;
    if (!job.source->Read(data.get() + have, static_cast<uint32_t>(want), &got, &job.read_err) ||
        got == 0) {
      break;
    }
    have += got;
  }
  job.length = have;
  job.data = std::move(data);
  return true;
}

// Reads the whole source (up to its end, as PackageWriter::CopyStored does), then decides by
// KeepCompressed on its first `size` bytes; a source that shrank is stored, as a view of it
// would not be intact.
void Pipeline::ProduceFromSource(Job& job, const CacheRecord* record, MakerTools& tools) {
  job.outcome = Outcome::kCopy;
  if (job.size > kMaxCompressibleSize || !ReadSource(job)) return;
  job.outcome = Outcome::kStored;
  if (!job.read_err.empty()) return;
  const uint64_t have = job.length;
  job.cacheable = have == job.size;
  // Hashed beside the compression when a thread is there for it and a file is worth the switch;
  // first when the hash decides whether the file is compressed at all.
  BackgroundHasher* hasher =
      job.cacheable && record == nullptr && have >= kHashBesideSize ? tools.hasher : nullptr;
  if (hasher != nullptr && !hasher->Start(job.data.get(), have, &job.hash)) hasher = nullptr;
  if (hasher == nullptr && job.cacheable) {
    job.hash = HashBytes(job.data.get(), have);
  }
  struct HashDone {
    BackgroundHasher* hasher;
    ~HashDone() {
      if (hasher != nullptr) hasher->Wait();
    }
  } hash_done{hasher};  // before the bytes are let go
  if (job.cacheable && record != nullptr && record->size == job.size && record->compressed == 1 &&
      record->hash == job.hash) {
    job.outcome = Outcome::kReuse;
    job.reuse = record;
    job.data.reset();
    return;
  }
  if (job.size == 0 || have < job.size) return;
  const auto n = static_cast<uint32_t>(job.size);
  uint32_t length = BlockBound(n);
  Buffer block(static_cast<uint8_t*>(std::malloc(length)));
  if (block == nullptr) return;
  const int status = tools.deflater.Compress(block.get(), &length, job.data.get(), n);
  if (!KeepCompressed(status, length, n)) return;
  job.checksum = EntryChecksum(job.data.get(), n);
  if (hasher != nullptr) hasher->Wait();
  job.outcome = Outcome::kCompressed;
  job.data = std::move(block);
  job.length = length;
}

BackgroundHasher::BackgroundHasher() = default;

BackgroundHasher::~BackgroundHasher() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
  }
  cv_.NotifyAll();
  thread_.Join();
}

bool BackgroundHasher::Start(const uint8_t* data, size_t size, Hash* out) {
  if (!started_) {
    started_ = true;
    running_ = thread_.Start(1, [this] { Run(); }) == 1;
  }
  if (!running_) return false;
  {
    MutexLock lock(mutex_);
    data_ = data;
    size_ = size;
    out_ = out;
    busy_ = true;
  }
  cv_.NotifyAll();
  return true;
}

void BackgroundHasher::Wait() {
  MutexLock lock(mutex_);
  while (busy_) cv_.Wait(lock);
}

void BackgroundHasher::Run() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!busy_ && !quit_) cv_.Wait(lock);
    if (quit_) return;
    lock.Unlock();
    *out_ = HashBytes(data_, size_);
    lock.Lock();
    busy_ = false;
    cv_.NotifyAll();
  }
}

// ---- the writer ----

// The entries as Place will place them: the fields BeginEntry, BeginCompressed and the writes
// give them.
void Pipeline::Plan() {
  {
    MutexLock lock(mutex_);
    planning_ = true;
    const bool made = AwaitAllMade(lock);
    planning_ = false;
    if (!made) return;
  }
  // Every line is claimed: only this thread touches the window now.
  std::vector<PlannedEntry> plan;
  plan.reserve(window_.size());
  for (const std::unique_ptr<Job>& job : window_) {
    PlannedEntry entry;
    entry.name = job->line;
    entry.size = job->size;
    switch (job->outcome) {
      case Outcome::kReuse:
        entry.reuse = job->reuse;
        entry.compressed = job->reuse->compressed;
        entry.stored_size = job->reuse->stored_size;
        entry.checksum = entry.compressed == 1 ? job->reuse->checksum : 0;
        break;
      case Outcome::kCompressed:
        entry.compressed = 1;
        entry.stored_size = job->length;
        entry.checksum = job->checksum;
        entry.data = job->data.get();
        break;
      case Outcome::kStored:
        if (!job->read_err.empty()) return;
        entry.stored_size = job->length;
        entry.data = job->data.get();
        break;
      default:  // the loop ends there, or the writer copies the source itself
        return;
    }
    plan.push_back(entry);
  }
  options_.on_planned(plan);
}

// True once every line is claimed and made; false as soon as a worker waits for the writer (for
// room, budget or the index), which must then place.
bool Pipeline::AwaitAllMade(MutexLock& lock) {
  for (;;) {
    if (*next_line_ == 0 && std::all_of(window_.begin(), window_.end(),
                                        [](const auto& job) { return job->done.load(); })) {
      return true;
    }
    if (workers_waiting_ > 0 || stop_) return false;
    writer_waiting_ = true;
    if (!AwaitNext()) writer_cv_.Wait(lock);
    writer_waiting_ = false;
    awaited_ = nullptr;
  }
}

size_t Pipeline::TakeReady(Job** jobs) {
  MutexLock lock(mutex_);
  for (;;) {
    size_t ready = 0;
    while (ready < window_.size() && ready < kBatch && window_[ready]->done) {
      jobs[ready] = window_[ready].get();
      ++ready;
    }
    if (ready > 0) return ready;
    if (window_.empty() && *next_line_ == 0) {
      // The list ended while workers slept on a full window: they would never look again.
      work_cv_.NotifyAll();
      return 0;
    }
    if (workers_waiting_ > 0) work_cv_.NotifyAll();  // room and budget were freed
    writer_waiting_ = true;
    // A worker that finished the front job before it saw it awaited did not wake the writer.
    if (AwaitNext()) {
      writer_waiting_ = false;
      continue;
    }
    writer_cv_.Wait(lock);
    writer_waiting_ = false;
    awaited_ = nullptr;
  }
}

bool Pipeline::Place(Job& job) {
  writer_.FileStarted(job.line);
  if (job.outcome == Outcome::kPathTooLong) {
    writer_.OpenFailed(job.line, job.line, "path too long");
    return false;
  }
  if (job.outcome == Outcome::kNotOpened) {
    writer_.OpenFailed(job.line, job.source_path, job.err);
    return false;
  }
  FileEntry entry(job.line);
  if (!writer_.BeginEntry(entry, job.source_path, job.size) || !PlaceData(job, entry)) {
    return false;
  }
  Remember(job, entry);
  index_.Add(entry);
  writer_.EndEntry(std::move(entry));
  return true;
}

bool Pipeline::PlaceData(Job& job, FileEntry& entry) {
  switch (job.outcome) {
    case Outcome::kCompressed:
      writer_.BeginCompressed(entry, job.length, job.checksum);
      if (!writer_.WriteCompressedPart(entry, job.data.get(), static_cast<uint32_t>(job.length))) {
        return false;
      }
      job.data_crc = Crc(0, job.data.get(), job.length);
      return true;
    case Outcome::kStored:
      if (!writer_.WriteStored(entry, job.data.get(), job.length)) return false;
      job.data_crc = Crc(0, job.data.get(), job.length);
      if (!job.read_err.empty()) writer_.ReadFailed(job.line, job.read_err);
      return true;
    case Outcome::kReuse:
      return CopyReused(job, entry);
    default:
      return CopyPlain(job, entry);
  }
}

// For a source too large to hold: copied stored from its start, and hashed on the way for the
// cache.
bool Pipeline::CopyPlain(Job& job, FileEntry& entry) {
  Sha256 hasher;
  job.data_crc = 0;
  std::string err;
  // Opened here when no worker opened it.
  if (job.source == nullptr) job.source = platform_.OpenSource(job.source_path, &err);
  if (job.source == nullptr || !job.source->SeekToStart(&err)) {
    writer_.ReadFailed(job.line, err);
    return true;
  }
  const PackageWriter::Copied copied =
      writer_.CopyStored(*job.source, entry, [&](const uint8_t* piece, uint32_t count) {
        hasher.Update(piece, count);
        job.data_crc = Crc(job.data_crc, piece, count);
      });
  if (copied == PackageWriter::Copied::kWriteFailed) return false;
  if (copied == PackageWriter::Copied::kReadFailed) {
    job.cacheable = false;
    return true;
  }
  hasher.Final(job.hash.data());
  // A large source is read by the writer long after it was identified: it must not have
  // changed meanwhile.
  FileIdentity after;
  job.cacheable =
      entry.storedSize == job.size && job.source->Identify(&after) && after == job.identity;
  return true;
}

// The data of an unchanged source, copied from the previous package in the writes its first
// build made. Should that package fail to read, or the copy not be the data the cache recorded,
// what was placed is taken out again and the source is read and compressed here instead, as a
// worker would have.
bool Pipeline::CopyReused(Job& job, FileEntry& entry) {
  const CacheRecord& record = *job.reuse;
  const bool compressed = record.compressed == 1;
  if (compressed) writer_.BeginCompressed(entry, record.stored_size, record.checksum);
  std::vector<uint8_t> chunk(record.stored_size < kReuseChunk ? record.stored_size : kReuseChunk);
  std::string err;
  job.data_crc = 0;
  for (uint64_t at = 0; at < record.stored_size;) {
    const auto n = static_cast<uint32_t>(
        record.stored_size - at < kReuseChunk ? record.stored_size - at : kReuseChunk);
    if (!previous_->ReadData(record, at, chunk.data(), n, &err)) return Reproduce(job, entry);
    job.data_crc = Crc(job.data_crc, chunk.data(), n);
    if (compressed ? !writer_.WriteCompressedPart(entry, chunk.data(), n)
                   : !writer_.WriteStored(entry, chunk.data(), n)) {
      return false;
    }
    at += n;
  }
  if (job.data_crc != record.data_crc) return Reproduce(job, entry);
  ++reused_;
  return true;
}

bool Pipeline::Reproduce(Job& job, FileEntry& entry) {
  if (!writer_.Unplace(entry)) return false;
  job.cacheable = false;
  std::string err;
  if (job.source == nullptr) {
    // Reused by its path: opened now. Gone since, it can no longer be packed: the entry keeps
    // no bytes, as after a failed read, and the build fails.
    job.source = platform_.OpenSource(job.source_path, &err);
    if (job.source == nullptr) {
      writer_.ReadFailed(job.line, err);
      return true;
    }
  }
  if (!job.source->SeekToStart(&err)) return CopyPlain(job, entry);
  MakerTools tools;  // rarely needed: a stream of its own
  ProduceFromSource(job, nullptr, tools);
  return PlaceData(job, entry);
}

void Pipeline::Remember(const Job& job, const FileEntry& entry) {
  if (!job.cacheable) return;
  CacheRecord record;
  record.source = job.source_path;
  record.identity = job.identity;
  record.hash = job.hash;
  record.size = entry.size;
  record.offset = entry.offset;
  record.stored_size = entry.storedSize;
  record.compressed = entry.compressed;
  record.checksum = entry.checksum;
  record.data_crc = job.data_crc;
  records_.push_back(std::move(record));
}

}  // namespace vesk::build
