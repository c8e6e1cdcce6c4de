/*
 * Compresses the index while its entries are still being added, and can take over the start of an
 * earlier build's output. Add collects records, HandOff passes them in batches to the thread in
 * Run, and Feed either compresses them or first compares them with the earlier build's
 * checkpoints. TakeUp ends that comparison and goes on from the last checkpoint that matched, or
 * from the beginning. The mutex covers the handover; the compression state belongs to the thread
 * until Finish has joined it.
 */
#include "build_index.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace vesk::build {

namespace {

// Batches handed to the thread and not yet taken, past which the writer waits.
constexpr size_t kBacklogBatches = 4;

}  // namespace

// The thread starts last because Run may use the deflater and the checkpoint settings at once. A
// `next_checkpoint_` left at 0 means that no checkpoints are taken.
IndexStream::IndexStream(const uint8_t default_topic[kTopicFieldSize], size_t batch_bytes,
                         IndexDeflater::Kind kind, uint64_t spacing, size_t max_checkpoints)
    : batch_bytes_(batch_bytes), max_checkpoints_(max_checkpoints) {
  deflater_ = IndexDeflater::Make(kind);
  ok_ = deflater_ != nullptr;
  if (kind == IndexDeflater::Kind::kResumable) {
    checkpoints_.spacing = spacing;
    next_checkpoint_ = spacing;
  }
  filling_.append(reinterpret_cast<const char*>(kIndexTag), kIndexTagSize);
  filling_.append(reinterpret_cast<const char*>(default_topic), kTopicFieldSize);
  // Without a thread the writer compresses each batch itself.
  threaded_ = thread_.Start(1, [this] { Run(); }) == 1;
}

// Run returns only once `handed_` is empty, so batches already handed over are still processed
// before the join ends.
IndexStream::~IndexStream() {
  {
    MutexLock lock(mutex_);
    finishing_ = true;
  }
  handed_cv_.NotifyOne();
  thread_.Join();
}

// Must come before the first batch is handed off: matching has to see the stream from its first
// byte, the tag included.
void IndexStream::ResumeFrom(IndexResume resume) {
  if (next_checkpoint_ == 0 || resume.checkpoints.points.empty()) return;
  MutexLock lock(mutex_);  // the thread reads it from the first batch on
  resume_ = std::move(resume);
  matching_ = true;
}

void IndexStream::Add(const FileEntry& entry) {
  uint8_t fixed[kIndexEntryFixedSize];
  SerializeIndexEntry(entry, fixed);
  filling_.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  filling_.append(entry.name);
  ++entry_count_;
  if (filling_.size() >= batch_bytes_) HandOff();
}

void IndexStream::HandOff() {
  if (!threaded_) {
    Feed(reinterpret_cast<const uint8_t*>(filling_.data()), filling_.size());
    filling_.clear();
    return;
  }
  {
    MutexLock lock(mutex_);
    // With batches of 64 KiB the writer waits once 256 KiB lie untaken. Waking does not clear
    // `behind_`; the thread does that when it finds nothing left to take.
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
    // `batch` has to be empty here, or the swap would put records already processed back in the
    // queue.
    batch.swap(handed_);
    const bool wake_writer = writer_waits_;
    writer_waits_ = false;
    // Compression runs unlocked, so the writer can go on handing over batches meanwhile.
    lock.Unlock();
    if (wake_writer) drained_cv_.NotifyOne();
    Feed(reinterpret_cast<const uint8_t*>(batch.data()), batch.size());
    batch.clear();
    lock.Lock();
  }
}

void IndexStream::Feed(const uint8_t* data, size_t size) {
  if (!matching_) return Compress(data, size);
  // All input is kept while matching, since TakeUp compresses whatever lies past the last match.
  // That is also why returning from the loop below with bytes left loses nothing.
  fed_.append(reinterpret_cast<const char*>(data), size);
  while (size > 0) {
    const IndexCheckpoint& next = resume_.checkpoints.points[matched_];
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, next.input - input_size_));
    hasher_.Update(data, n);
    input_size_ += n;
    data += n;
    size -= n;
    if (input_size_ < next.input) return;
    Hash hash;
    // Final works on a copy, because the running hash must continue to the next checkpoint.
    Sha256(hasher_).Final(hash.data());
    if (hash != next.input_hash) return TakeUp();
    hasher_at_match_ = hasher_;
    if (++matched_ == resume_.checkpoints.points.size()) return TakeUp();
  }
}

void IndexStream::TakeUp() {
  matching_ = false;
  std::string fed = std::move(fed_);
  fed_ = std::string();
  // `matched_` counts the checkpoints that agreed, so the last good one is at `matched_ - 1`.
  const IndexCheckpoint* from = matched_ == 0 ? nullptr : &resume_.checkpoints.points[matched_ - 1];
  if (from != nullptr && Restore(*from)) {
    // The previous build's checkpoints up to this one are this stream's too.
    resume_.checkpoints.points.resize(matched_);
    checkpoints_ = std::move(resume_.checkpoints);
    next_checkpoint_ = from->input + checkpoints_.spacing;
    out_.assign(resume_.output.begin(), resume_.output.begin() + from->output);
    output_crc_ = from->output_crc;
    output_crc_at_ = out_.size();
    // The running hash may already have gone past the match, so the copy taken there replaces it.
    hasher_ = hasher_at_match_;
    input_size_ = from->input;
    fed.erase(0, from->input);
  } else {
    hasher_ = Sha256();
    input_size_ = 0;
  }
  resume_ = IndexResume();
  Compress(reinterpret_cast<const uint8_t*>(fed.data()), fed.size());
}

// Builds the new deflater aside and swaps it in only on success, so after a failure the unused one
// is still there to compress from the start.
bool IndexStream::Restore(const IndexCheckpoint& checkpoint) {
  if (checkpoint.output > resume_.output.size() ||
      HashBytes(checkpoint.state.data(), checkpoint.state.size()) != checkpoint.state_hash) {
    return false;
  }
  std::unique_ptr<IndexDeflater> deflater = IndexDeflater::Make(IndexDeflater::Kind::kResumable);
  if (deflater == nullptr || !deflater->Restore(checkpoint.state)) return false;
  deflater_ = std::move(deflater);
  return true;
}

void IndexStream::Compress(const uint8_t* data, size_t size) {
  while (size > 0 && ok_) {
    size_t n = size;
    if (next_checkpoint_ != 0) {
      // Input is cut exactly at checkpoints: with spacing 100, a first piece of 250 bytes goes in
      // as 100, 100 and 50.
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
  // Extends the checksum by the output added since the last checkpoint, instead of reading all of
  // it again.
  output_crc_ = static_cast<uint32_t>(
      crc32_z(output_crc_, out_.data() + output_crc_at_, out_.size() - output_crc_at_));
  output_crc_at_ = out_.size();
  point.output = out_.size();
  point.output_crc = output_crc_;
  ok_ = ok_ && deflater_->Save(&point.state);
  point.state_hash = HashBytes(point.state.data(), point.state.size());
  std::vector<IndexCheckpoint>& points = checkpoints_.points;
  points.push_back(std::move(point));
  if (points.size() > max_checkpoints_) {
    // Every other one goes: those at odd multiples of the spacing.
    size_t kept = 0;
    // With a limit of 4 and spacing 100, the fifth point at 500 leaves 200 and 400; the spacing
    // becomes 200 and the next point falls at 600.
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
  // Still matching means that the input ended before the next checkpoint, so nothing has been
  // compressed yet.
  if (matching_) TakeUp();
  if (entry_count_ == 0) {
    out_.clear();
    checkpoints_ = IndexCheckpoints();
    *index_size = 0;
    finished_ = true;
    return true;
  }
  // `ok_` is tested first, as `deflater_` is null when it could not be made.
  if (!ok_ || input_size_ > UINT32_MAX || !deflater_->Deflate(nullptr, 0, true, &out_)) {
    *err = "out of memory";
    return false;
  }
  *index_size = static_cast<uint32_t>(input_size_);
  finished_ = true;
  return true;
}

}  // namespace vesk::build
