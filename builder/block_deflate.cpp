// BlockDeflater on the built-in deflate (third_party/zlib), whose state this file sees.
#include "builder/block_deflate.h"

extern "C" {
#include "deflate.h"
}

#include "builder/index_deflate.h"
#include "compiler/package_format.h"

namespace vesk::build {

namespace {

// Larger files go to the system zlib, whose deflate runs a few per cent faster than the built-in
// one (the same code, compiled otherwise); past 32 KiB that outweighs a new stream's cost.
constexpr uint32_t kKeptStreamLimit = 32 << 10;
// Up to this many bytes, clearing the hash entries that a file's strings used costs less than
// clearing the whole table (128 KiB, a few microseconds).
constexpr uint32_t kSparseClearLimit = 4096;

}  // namespace

struct BlockDeflater::Stream {
  z_stream z{};
  // Every entry of the hash table is NIL, as a new stream has it.
  bool hash_clear = true;
};

BlockDeflater::BlockDeflater() = default;

// Made for the first file it is to compress (a thread may never compress one).
bool BlockDeflater::MakeStream() {
  if (stream_ != nullptr) return true;
  if (tried_ || IndexDeflater::Preferred() != IndexDeflater::Kind::kResumable) return false;
  tried_ = true;
  auto stream = std::make_unique<Stream>();
  if (deflateInit2(&stream->z, kDeflateLevel, Z_DEFLATED, kDeflateWindowBits, kDeflateMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  stream_ = std::move(stream);
  return true;
}

BlockDeflater::~BlockDeflater() {
  if (stream_ != nullptr) deflateEnd(&stream_->z);
}

int BlockDeflater::Compress(uint8_t* dest, uint32_t* dest_len, const uint8_t* src,
                            uint32_t src_len) {
  if (src_len > kKeptStreamLimit || !MakeStream()) {
    return CompressBlock(dest, dest_len, src, src_len);
  }
  z_stream& z = stream_->z;
  auto* s = reinterpret_cast<deflate_state*>(z.state);
  // deflateReset starts the stream afresh, as deflateInit2 would (zlib gives the same stream
  // after it), and clears the whole hash table, which its clearing of the table's size to one
  // entry turns into a no-op when the table is clear already.
  const uInt hash_size = s->hash_size;
  if (stream_->hash_clear) s->hash_size = 1;
  int result = deflateReset(&z);
  s->hash_size = hash_size;
  if (result != Z_OK) return result;
  z.next_in = src;
  z.avail_in = src_len;
  z.next_out = dest;
  z.avail_out = *dest_len;
  result = deflate(&z, Z_FINISH);
  // Only strings of three bytes within the input are inserted into the table, each under the
  // hash of those three bytes (the running hash shifts older bytes out of its bits): clearing
  // the entry of every such string leaves the table as a new stream has it.
  stream_->hash_clear = src_len <= kSparseClearLimit && (result == Z_STREAM_END || result == Z_OK);
  if (stream_->hash_clear) {
    const uInt shift = s->hash_shift;
    const uInt mask = s->hash_mask;
    for (uint32_t i = 0; i + MIN_MATCH <= src_len; ++i) {
      s->head[((src[i] << 2 * shift) ^ (src[i + 1] << shift) ^ src[i + 2]) & mask] = 0;  // NIL
    }
  }
  if (result == Z_STREAM_END) *dest_len = static_cast<uint32_t>(z.total_out);
  return BlockStatus(result);
}

}  // namespace vesk::build
