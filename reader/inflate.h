// Raw inflate of one stored range through a fixed buffer: the one place the reader inflates,
// for the index and for entries alike.
#ifndef VESK_READER_INFLATE_H_
#define VESK_READER_INFLATE_H_

#include <cstdint>
#include <string>

#include "reader/package.h"

namespace vesk::reader {

enum class Inflated { kExactly, kStopped, kFault };

// What the sizes are called in messages: "indexSize" and "indexStoredSize" for the index,
// "size" and "storedSize" for an entry.
struct SizeNames {
  const char* size;
  const char* stored_size;
};

// Inflates `in` (in_size bytes), which must be one complete raw deflate stream of exactly
// in_size bytes that gives exactly out_size bytes. The output goes to `sink` in order, never
// more than out_size bytes of it; `checksum` gets its Adler-32 started from 0. kStopped when the
// sink returned false; kFault with the reason in `err` (no entry prefix) otherwise.
Inflated InflateExactly(const uint8_t* in, uint64_t in_size, uint64_t out_size,
                        const SizeNames& names, const ChunkSink& sink, uint32_t* checksum,
                        std::string* err);

// The same into `out`, which receives exactly out_size bytes; no checksum.
Inflated InflateInto(const uint8_t* in, uint64_t in_size, uint8_t* out, uint64_t out_size,
                     const SizeNames& names, std::string* err);

}  // namespace vesk::reader

#endif  // VESK_READER_INFLATE_H_
