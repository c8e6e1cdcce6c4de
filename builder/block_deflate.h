// Deflate of one file's bytes at a time, byte for byte CompressBlock's stream, on one stream
// kept from file to file by each thread that compresses.
//
// A new zlib stream clears its hash table (64 Ki entries, 128 KiB) before its first byte: for the
// many small files of a large project that is most of their compression. The built-in deflate
// (third_party/zlib, used when the system zlib is its version, as for the index) lets the entries
// a small file used be cleared after it instead, and only those. Otherwise, and for files past
// 32 KiB, each file gets a new stream of the system zlib, through CompressBlock.
#ifndef VESK_BUILDER_BLOCK_DEFLATE_H_
#define VESK_BUILDER_BLOCK_DEFLATE_H_

#include <cstdint>
#include <memory>

namespace vesk::build {

class BlockDeflater {
 public:
  BlockDeflater();
  ~BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // As CompressBlock: Z_OK and the stream's length in `dest_len`, Z_BUF_ERROR when it does not
  // fit, another zlib error otherwise.
  int Compress(uint8_t* dest, uint32_t* dest_len, const uint8_t* src, uint32_t src_len);

 private:
  struct Stream;
  bool MakeStream();

  std::unique_ptr<Stream> stream_;  // nullptr: CompressBlock
  bool tried_ = false;
};

}  // namespace vesk::build

#endif  // VESK_BUILDER_BLOCK_DEFLATE_H_
