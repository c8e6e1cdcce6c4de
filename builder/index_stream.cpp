#include "builder/index_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "builder/crc.h"
#include "format/byte_order.h"

namespace vesk::build {

namespace {

// Batches handed to the thread and not yet taken, past which the writer waits.
constexpr size_t kBacklogBatches = 4;
// The batch while the records are compared with the previous index: the sooner the thread sees
// a change, the sooner it compresses.
constexpr size_t kMatchingBatch = 4096;

}  // namespace

IndexStream::IndexStream(const uint8_t default_topic[kTopicFieldSize], IndexStateStore* store,
                         size_t batch_bytes, IndexDeflater::Kind kind, uint64_t spacing,
                         size_t max_checkpoints)
    : batch_bytes_(batch_bytes), store_(store), max_checkpoints_(max_checkpoints) {
  deflater_ = IndexDeflater::Make(kind);
  ok_ = deflater_ != nullptr;
  if (kind == IndexDeflater::Kind::kResumable && store != nullptr) {
    checkpoints_.spacing = spacing;
    next_checkpoint_ = spacing;
  }
  uint8_t prologue[kIndexEntriesAt];
  IndexPrologue(default_topic, prologue);
  filling_.append(reinterpret_cast<const char*>(prologue), kIndexEntriesAt);
  // Without a thread the writer compresses each batch itself.
  threaded_ = thread_.Start(1, [this] { Run(); }) == 1;
}

uint64_t IndexStream::SpacingFor(uint64_t expected, size_t max_checkpoints) {
  uint64_t spacing = 16 << 10;
  while (spacing * max_checkpoints < expected) spacing *= 2;
  return spacing;
}

IndexStream::~IndexStream() {
  {
    MutexLock lock(mutex_);
    finishing_ = true;
  }
  handed_cv_.NotifyOne();
  thread_.Join();
  if (inflating_) inflateEnd(&inflater_);
}

void IndexStream::ResumeFrom(IndexResume resume) {
  if (next_checkpoint_ == 0 || resume.checkpoints.points.empty()) return;
  MutexLock lock(mutex_);  // the thread reads it from the first batch on
  resume_ = std::move(resume);
  inflating_ = inflateInit2(&inflater_, -15) == Z_OK;
  if (!inflating_) return;
  inflater_.next_in = resume_.compressed.data();
  inflater_.avail_in = static_cast<uInt>(resume_.compressed.size());
  matching_ = true;
}

void IndexStream::Add(const FileEntry& entry) {
  uint8_t fixed[kIndexEntryFixedSize];
  SerializeIndexEntry(entry, fixed);
  filling_.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  filling_.append(entry.name);
  ++entry_count_;
  if (filling_.size() >= batch_bytes_ ||
      (filling_.size() >= kMatchingBatch && matching_.load(std::memory_order_relaxed))) {
    HandOff();
  }
}

void IndexStream::HandOff() {
  if (!threaded_) {
    Feed(reinterpret_cast<const uint8_t*>(filling_.data()), filling_.size());
    filling_.clear();
    return;
  }
  {
    MutexLock lock(mutex_);
    while (handed_.size() >= batch_bytes_ * kBacklogBatches) {
      writer_waits_ = true;
      behind_ = true;
      drained_cv_.Wait(lock);
    }
    if (handed_.empty()) {
      handed_.swap(filling_);
    } else {
      handed_.append(filling_);
    }
  }
  filling_.clear();
  handed_cv_.NotifyOne();
}

void IndexStream::Run() {
  std::string batch;
  MutexLock lock(mutex_);
  for (;;) {
    while (handed_.empty() && !finishing_) {
      behind_ = false;
      handed_cv_.Wait(lock);
    }
    if (handed_.empty()) return;
    batch.swap(handed_);
    const bool wake_writer = writer_waits_;
    writer_waits_ = false;
    lock.Unlock();
    if (wake_writer) drained_cv_.NotifyOne();
    Feed(reinterpret_cast<const uint8_t*>(batch.data()), batch.size());
    batch.clear();
    lock.Lock();
  }
}

void IndexStream::Feed(const uint8_t* data, size_t size) {
  if (!matching_) return Compress(data, size);
  fed_.append(reinterpret_cast<const char*>(data), size);
  const size_t same = Repeated(data, size);
  input_size_ += same;
  if (same < size) TakeUp(input_size_);
}

size_t IndexStream::Repeated(const uint8_t* data, size_t size) {
  const uint64_t end = input_size_ + size;
  while (previous_.size() < end && inflating_) {
    // Inflated a piece at a time, as far as the records go.
    const size_t before = previous_.size();
    previous_.resize(std::max<size_t>(end, before + 65536));
    inflater_.next_out = previous_.data() + before;
    inflater_.avail_out = static_cast<uInt>(previous_.size() - before);
    const int result = inflate(&inflater_, Z_NO_FLUSH);
    previous_.resize(previous_.size() - inflater_.avail_out);
    if (result != Z_OK) {
      // Its end, or damage: what came out so far is all that can be compared.
      inflateEnd(&inflater_);
      inflating_ = false;
    }
  }
  const size_t there = static_cast<size_t>(std::min<uint64_t>(
      size, previous_.size() > input_size_ ? previous_.size() - input_size_ : 0));
  const auto differ = std::mismatch(data, data + there, previous_.data() + input_size_);
  return static_cast<size_t>(differ.first - data);
}

void IndexStream::TakeUp(uint64_t same) {
  matching_ = false;
  // What is left of the index is now the longest piece of work of a rebuild.
  behind_ = true;
  if (inflating_) inflateEnd(&inflater_);
  inflating_ = false;
  previous_ = std::vector<uint8_t>();
  std::string fed = std::move(fed_);
  fed_ = std::string();
  std::vector<IndexCheckpoint>& points = resume_.checkpoints.points;
  size_t from = 0;  // the checkpoints within the bytes that are the same
  while (from < points.size() && points[from].input <= same &&
         (from == 0 || points[from].input > points[from - 1].input)) {
    ++from;
  }
  hasher_ = Sha256();
  input_size_ = 0;
  // The last one that holds up; none at worst, and the stream is made from its start.
  for (; from > 0; --from) {
    const IndexCheckpoint& point = points[from - 1];
    Sha256 prefix;
    prefix.Update(fed.data(), static_cast<size_t>(point.input));
    Hash hash;
    Sha256(prefix).Final(hash.data());
    if (hash != point.input_hash || !Restore(point)) continue;
    out_.assign(resume_.compressed.begin(), resume_.compressed.begin() + point.output);
    output_crc_ = point.output_crc;
    output_crc_at_ = out_.size();
    hasher_ = prefix;
    input_size_ = point.input;
    fed.erase(0, static_cast<size_t>(point.input));
    next_checkpoint_ = point.input + resume_.checkpoints.spacing;
    store_end_ = point.state_at + point.state_size;
    // The previous build's checkpoints up to this one are this stream's too.
    points.resize(from);
    checkpoints_ = std::move(resume_.checkpoints);
    break;
  }
  resume_ = IndexResume();
  Compress(reinterpret_cast<const uint8_t*>(fed.data()), fed.size());
}

// The checkpoint's state, and the previous index's bytes up to it, are as they were written.
bool IndexStream::Restore(const IndexCheckpoint& checkpoint) {
  if (checkpoint.output > resume_.compressed.size() ||
      Crc32(0, resume_.compressed.data(), static_cast<size_t>(checkpoint.output)) !=
          checkpoint.output_crc ||
      !store_->Read(checkpoint.state_at, checkpoint.state_size, &state_) ||
      Crc32(0, state_.data(), state_.size()) != checkpoint.state_crc) {
    return false;
  }
  std::unique_ptr<IndexDeflater> deflater = IndexDeflater::Make(IndexDeflater::Kind::kResumable);
  if (deflater == nullptr || !deflater->Restore(state_)) return false;
  deflater_ = std::move(deflater);
  return true;
}

void IndexStream::Compress(const uint8_t* data, size_t size) {
  while (size > 0 && ok_) {
    size_t n = size;
    if (next_checkpoint_ != 0) {
      n = static_cast<size_t>(std::min<uint64_t>(n, next_checkpoint_ - input_size_));
      hasher_.Update(data, n);
    }
    ok_ = deflater_->Deflate(data, n, false, &out_);
    input_size_ += n;
    compressed_input_ += n;
    data += n;
    size -= n;
    if (input_size_ == next_checkpoint_) TakeCheckpoint();
  }
}

void IndexStream::TakeCheckpoint() {
  IndexCheckpoint point;
  point.input = input_size_;
  Sha256(hasher_).Final(point.input_hash.data());
  output_crc_ = Crc32(output_crc_, out_.data() + output_crc_at_, out_.size() - output_crc_at_);
  output_crc_at_ = out_.size();
  point.output = out_.size();
  point.output_crc = output_crc_;
  if (!deflater_->Save(&state_) || state_.size() > UINT32_MAX ||
      !store_->Write(store_end_, state_)) {
    next_checkpoint_ = 0;  // no more are taken; those taken hold
    return;
  }
  point.state_at = store_end_;
  point.state_size = static_cast<uint32_t>(state_.size());
  point.state_crc = Crc32(0, state_.data(), state_.size());
  store_end_ += state_.size();
  std::vector<IndexCheckpoint>& points = checkpoints_.points;
  points.push_back(std::move(point));
  if (points.size() > max_checkpoints_) {
    // Every other one goes: those at odd multiples of the spacing.
    size_t kept = 0;
    for (size_t i = 1; i < points.size(); i += 2) points[kept++] = std::move(points[i]);
    points.resize(kept);
    checkpoints_.spacing *= 2;
  }
  next_checkpoint_ = points.back().input + checkpoints_.spacing;
}

bool IndexStream::Finish(uint32_t* index_size, std::string* err) {
  HandOff();
  {
    MutexLock lock(mutex_);
    finishing_ = true;
  }
  handed_cv_.NotifyOne();
  thread_.Join();
  if (matching_) TakeUp(input_size_);
  if (!HasIndex(entry_count_)) {
    out_.clear();
    checkpoints_ = IndexCheckpoints();
    *index_size = 0;
    finished_ = true;
    return true;
  }
  if (!ok_ || input_size_ > UINT32_MAX || !deflater_->Deflate(nullptr, 0, true, &out_)) {
    *err = "out of memory";
    return false;
  }
  *index_size = static_cast<uint32_t>(input_size_);
  if (store_ != nullptr && checkpoints_.spacing != 0) store_->Cut(store_end_);
  finished_ = true;
  return true;
}

}  // namespace vesk::build
