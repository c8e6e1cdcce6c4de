#include "serve/entry_stream.h"

#include <algorithm>
#include <utility>

namespace vesk::serve {

EntryStream::EntryStream(std::shared_ptr<const reader::Package> package, const reader::Entry& entry,
                         uint64_t first, uint64_t last, std::function<void()> wake)
    : package_(std::move(package)),
      entry_(entry),
      first_(first),
      last_(last),
      wake_(std::move(wake)),
      thread_([this] { Read(); }) {}

EntryStream::~EntryStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  space_.notify_all();
  thread_.join();
}

EntryStream::Got EntryStream::Take(std::string* chunk, std::string* err) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!chunks_.empty()) {
    chunk->swap(chunks_.front());
    spare_.push_back(std::move(chunks_.front()));
    chunks_.pop_front();
    space_.notify_one();
    return Got::kChunk;
  }
  if (done_) {
    if (sound_) return Got::kEnd;
    *err = err_;
    return Got::kFault;
  }
  waiting_ = true;
  return Got::kWait;
}

void EntryStream::Read() {
  // A read to the entry's end goes on to its checksum; one that ends before stops there.
  const bool to_end = last_ + 1 >= entry_.size;
  uint64_t position = 0;
  bool all = false;
  std::string err;
  const bool read = package_->ReadEntry(
      entry_,
      [&](const uint8_t* data, size_t count) {
        const uint64_t start = position;
        position += count;
        const uint64_t begin = std::max(start, first_);
        const uint64_t end = std::min(position, last_ + 1);
        if (begin < end && !Put(data + (begin - start), static_cast<size_t>(end - begin))) {
          return false;
        }
        all = position > last_;
        return !all || to_end;
      },
      &err);
  // Stopping after the last byte asked for ends the read with a reason, and is no fault.
  Finish(read || (all && !to_end), std::move(err));
}

bool EntryStream::Put(const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t piece = std::min(size, kChunkBytes);
    bool wake = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The piece held until now is not the last: it goes to the queue, and this one is held.
      if (!held_.empty()) {
        space_.wait(lock, [this] { return chunks_.size() < kChunksAhead || stopped_; });
        if (stopped_) return false;
        chunks_.push_back(std::move(held_));
        held_.clear();
        if (!spare_.empty()) {
          held_ = std::move(spare_.back());
          spare_.pop_back();
        }
        wake = std::exchange(waiting_, false);
      }
      if (stopped_) return false;
      held_.assign(reinterpret_cast<const char*>(data), piece);
    }
    if (wake) wake_();
    data += piece;
    size -= piece;
  }
  return true;
}

void EntryStream::Finish(bool sound, std::string err) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The held piece goes out only after a sound read (one over kChunksAhead at most); after
    // a fault the client never gets the entry's last byte, and so never a whole response.
    if (sound && !held_.empty()) chunks_.push_back(std::move(held_));
    held_ = std::string();
    done_ = true;
    sound_ = sound;
    err_ = std::move(err);
    wake = std::exchange(waiting_, false);
  }
  if (wake) wake_();
}

}  // namespace vesk::serve
