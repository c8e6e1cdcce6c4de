/*
 * Gathers small pieces into blocks of up to 256 KiB before WriteAll, emptying the buffer ahead of
 * a large piece so the bytes stay in order.
 */
#include "vesk/extract_writer.h"

namespace vesk::tool {

bool ExtractWriter::Write(const uint8_t* data, size_t size, std::string* err) {
  if (buffer_.size() + size > kWriteBuffer && !Flush(err)) return false;
  if (size >= kWriteBuffer) return WriteAll(data, size, err);
  buffer_.insert(buffer_.end(), data, data + size);
  return true;
}

bool ExtractWriter::Flush(std::string* err) {
  const bool written = WriteAll(buffer_.data(), buffer_.size(), err);
  buffer_.clear();
  return written;
}

}  // namespace vesk::tool
