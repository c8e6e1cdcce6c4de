// The index's raw deflate stream, with CompressBlock's parameters (level 9, 32 KiB window, memory
// level 9), through one of two compressors:
// - zlib's deflate built into vesk (third_party/zlib), when the system zlib is that same version,
//   so that its stream is the system zlib's. Its state can be saved after any input and
//   taken up again in a later run: a rebuild compresses the index only from a point before its
//   first change.
// - The system zlib otherwise: the same stream, made from the start every time.
#ifndef VESK_BUILDER_INDEX_DEFLATE_H_
#define VESK_BUILDER_INDEX_DEFLATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::build {

class IndexDeflater {
 public:
  enum class Kind {
    kResumable,  // the built-in deflate
    kSystem,     // the system zlib's
  };
  // kResumable when the system zlib is the built-in one's version.
  static Kind Preferred();
  // nullptr when out of memory.
  static std::unique_ptr<IndexDeflater> Make(Kind kind);

  virtual ~IndexDeflater() = default;
  // Compresses `size` more bytes, and ends the stream when `finish`, appending what comes out
  // to `out`. False when out of memory.
  virtual bool Deflate(const uint8_t* data, size_t size, bool finish,
                       std::vector<uint8_t>* out) = 0;
  // The state after the input so far, as bytes that Restore takes in another run of this same
  // build of vesk (the layout is the compiler's). False when this compressor cannot.
  virtual bool Save(std::string* state) const = 0;
  // Takes up a stream saved by Save, on a compressor that has compressed nothing yet. False,
  // and the compressor unchanged, for bytes that are not such a state.
  virtual bool Restore(std::string_view state) = 0;
};

}  // namespace vesk::build

#endif  // VESK_BUILDER_INDEX_DEFLATE_H_
