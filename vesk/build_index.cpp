#include "build_index.h"

#include "byte_order.h"

namespace vesk::build {

namespace {

// Batches handed to the thread and not yet taken, past which the writer waits.
constexpr size_t kBacklogBatches = 4;

}  // namespace

IndexStream::IndexStream(const uint8_t default_topic[kTopicFieldSize], size_t batch_bytes)
    : batch_bytes_(batch_bytes) {
  // The parameters of CompressBlock: level 9, raw deflate, 32 KiB window, memory level 9.
  ok_ = deflateInit2(&stream_, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
  filling_.append(reinterpret_cast<const char*>(kIndexTag), kIndexTagSize);
  filling_.append(reinterpret_cast<const char*>(default_topic), kTopicFieldSize);
  // Without a thread the writer compresses each batch itself.
  threaded_ = thread_.Start(1, [this] { Compress(); }) == 1;
}

IndexStream::~IndexStream() {
  {
    MutexLock lock(mutex_);
    finishing_ = true;
  }
  handed_cv_.NotifyOne();
  thread_.Join();
  if (ok_) deflateEnd(&stream_);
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
    ok_ = ok_ &&
          Deflate(reinterpret_cast<const uint8_t*>(filling_.data()), filling_.size(), Z_NO_FLUSH);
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

void IndexStream::Compress() {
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
    ok_ = ok_ && Deflate(reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), Z_NO_FLUSH);
    batch.clear();
    lock.Lock();
  }
}

bool IndexStream::Deflate(const uint8_t* data, size_t size, int flush) {
  if (size > UINT32_MAX) return false;  // past any index's size
  input_size_ += size;
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = static_cast<uInt>(size);
  for (;;) {
    if (out_.capacity() - out_.size() < 4096) out_.reserve(out_.capacity() * 2 + 65536);
    const size_t before = out_.size();
    out_.resize(out_.capacity());
    stream_.next_out = out_.data() + before;
    stream_.avail_out = static_cast<uInt>(out_.size() - before);
    const int result = deflate(&stream_, flush);
    out_.resize(out_.size() - stream_.avail_out);
    if (result == Z_STREAM_END) return true;
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    if (stream_.avail_in == 0 && stream_.avail_out != 0) return flush == Z_NO_FLUSH;
  }
}

bool IndexStream::Finish(uint32_t* index_size, std::string* err) {
  HandOff();
  {
    MutexLock lock(mutex_);
    finishing_ = true;
  }
  handed_cv_.NotifyOne();
  thread_.Join();
  if (entry_count_ == 0) {
    out_.clear();
    *index_size = 0;
    return true;
  }
  if (!ok_ || input_size_ > UINT32_MAX || !Deflate(nullptr, 0, Z_FINISH)) {
    *err = "out of memory";
    return false;
  }
  *index_size = static_cast<uint32_t>(input_size_);
  return true;
}

}  // namespace vesk::build
