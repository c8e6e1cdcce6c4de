#include "build_index.h"

#include "byte_order.h"

namespace vesk::build {

namespace {

// Input gathered before the writer compresses it itself rather than in idle time.
constexpr size_t kPendingLimit = 1 << 20;

}  // namespace

IndexStream::IndexStream(const uint8_t default_topic[kTopicFieldSize]) {
  // The parameters of CompressBlock: level 9, raw deflate, 32 KiB window, memory level 9.
  ok_ = deflateInit2(&stream_, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
  pending_.append(reinterpret_cast<const char*>(kIndexTag), kIndexTagSize);
  pending_.append(reinterpret_cast<const char*>(default_topic), kTopicFieldSize);
}

IndexStream::~IndexStream() {
  if (ok_) deflateEnd(&stream_);
}

void IndexStream::Add(const FileEntry& entry) {
  uint8_t fixed[kIndexEntryFixedSize];
  SerializeIndexEntry(entry, fixed);
  pending_.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  pending_.append(entry.name);
  ++entry_count_;
  if (pending_.size() - pending_at_ >= kPendingLimit) Pump(pending_.size());
}

void IndexStream::Pump(size_t max_bytes) {
  if (!ok_) return;
  const size_t waiting = pending_.size() - pending_at_;
  const size_t take = waiting < max_bytes ? waiting : max_bytes;
  ok_ = Deflate(reinterpret_cast<const uint8_t*>(pending_.data()) + pending_at_, take, Z_NO_FLUSH);
  pending_at_ += take;
  if (pending_at_ == pending_.size()) {
    pending_.clear();
    pending_at_ = 0;
  }
}

bool IndexStream::Deflate(const uint8_t* data, size_t size, int flush) {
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
  if (entry_count_ == 0) {
    out_.clear();
    *index_size = 0;
    return true;
  }
  const size_t waiting = pending_.size() - pending_at_;
  if (!ok_ || input_size_ + waiting > UINT32_MAX ||
      !Deflate(reinterpret_cast<const uint8_t*>(pending_.data()) + pending_at_, waiting,
               Z_FINISH)) {
    *err = "out of memory";
    return false;
  }
  pending_.clear();
  pending_at_ = 0;
  *index_size = static_cast<uint32_t>(input_size_);
  return true;
}

}  // namespace vesk::build
