// Bytes held in memory: for packages built in memory, tests and fuzzing.
#include "reader/package.h"

namespace vesk::reader {

namespace {

class MemoryByteSource : public ByteSource {
 public:
  explicit MemoryByteSource(std::string bytes) : bytes_(std::move(bytes)) {}
  const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
  uint64_t size() const override { return bytes_.size(); }

 private:
  std::string bytes_;
};

}  // namespace

std::shared_ptr<const ByteSource> MemoryBytes(std::string bytes) {
  return std::make_shared<MemoryByteSource>(std::move(bytes));
}

}  // namespace vesk::reader
