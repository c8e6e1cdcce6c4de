// The package's index, compressed while the files are still being placed. The index is one raw
// deflate stream at level 9 over the tag, the default topic and every entry's record; deflate
// gives the same stream whether its input comes at once or in pieces, so the writer feeds it
// entry by entry and the stream equals the one WriteIndex makes at the end.
#ifndef VESK_VESK_BUILD_INDEX_H_
#define VESK_VESK_BUILD_INDEX_H_

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package_format.h"

namespace vesk::build {

class IndexStream {
 public:
  explicit IndexStream(const uint8_t default_topic[kTopicFieldSize]);
  ~IndexStream();
  IndexStream(const IndexStream&) = delete;
  IndexStream& operator=(const IndexStream&) = delete;

  // Appends the entry's record; compresses once enough input has gathered.
  void Add(const FileEntry& entry);
  // True while input is waiting to be compressed.
  bool HasPending() const { return ok_ && pending_.size() - pending_at_ > 0; }
  // Compresses up to `max_bytes` of the waiting input (the writer's idle work).
  void Pump(size_t max_bytes);
  // Ends the stream. An index of no entries is not written at all: both lengths 0 and no
  // bytes, as WriteIndex does.
  bool Finish(uint32_t* index_size, std::string* err);
  const std::vector<uint8_t>& compressed() const { return out_; }

 private:
  bool Deflate(const uint8_t* data, size_t size, int flush);

  z_stream stream_{};
  bool ok_ = false;
  uint64_t entry_count_ = 0;
  uint64_t input_size_ = 0;
  std::string pending_;
  size_t pending_at_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace vesk::build

#endif  // VESK_VESK_BUILD_INDEX_H_
