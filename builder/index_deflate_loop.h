// The loop that feeds one piece of input to a zlib deflate stream, for the two compressors of
// builder/index_deflate.h. Included after the zlib.h of the compressor that instantiates it.
#ifndef VESK_BUILDER_INDEX_DEFLATE_LOOP_H_
#define VESK_BUILDER_INDEX_DEFLATE_LOOP_H_

#include <cstdint>
#include <vector>

namespace vesk::build {

template <typename Stream, typename DeflateFunction>
bool DeflatePiece(Stream& stream, DeflateFunction deflate_function, const uint8_t* data,
                  size_t size, bool finish, std::vector<uint8_t>* out) {
  if (size > UINT32_MAX) return false;  // past any index's size
  stream.next_in = const_cast<uint8_t*>(data);
  stream.avail_in = static_cast<uint32_t>(size);
  const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
  for (;;) {
    if (out->capacity() - out->size() < 4096) out->reserve(out->capacity() * 2 + 65536);
    const size_t before = out->size();
    out->resize(out->capacity());
    stream.next_out = out->data() + before;
    stream.avail_out = static_cast<uint32_t>(out->size() - before);
    const int result = deflate_function(&stream, flush);
    out->resize(out->size() - stream.avail_out);
    if (result == Z_STREAM_END) return true;
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    if (stream.avail_in == 0 && stream.avail_out != 0) return !finish;
  }
}

}  // namespace vesk::build

#endif  // VESK_BUILDER_INDEX_DEFLATE_LOOP_H_
