#include "reader/inflate.h"

#include <zlib.h>

#include <utility>

#include "format/checksum.h"
#include "reader/fault_text.h"

namespace vesk::reader {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
// zlib counts input in 32-bit units; larger ranges are fed in pieces.
constexpr uint64_t kMaxFeed = 1u << 30;

// A raw inflater kept for the thread and reset for each stream: starting one allocates about
// 40 KiB, which for a package of many small entries cost as much as inflating them.
class RawInflater {
 public:
  ~RawInflater() {
    if (ok_) inflateEnd(&z_);
  }
  // The inflater, ready for a new stream; nullptr when zlib could not allocate its state.
  static z_stream* ForNewStream() {
    thread_local RawInflater inflater;
    return inflater.Reset();
  }

 private:
  z_stream* Reset() {
    if (!ok_) {
      z_ = z_stream{};
      ok_ = inflateInit2(&z_, -15) == Z_OK;
      if (!ok_) return nullptr;
    } else if (inflateReset(&z_) != Z_OK) {
      return nullptr;
    }
    z_.next_in = nullptr;
    z_.avail_in = 0;
    return &z_;
  }

  z_stream z_{};
  bool ok_ = false;
};

std::string ZlibReason(const z_stream& z, int result) {
  if (z.msg != nullptr) return z.msg;
  return "zlib error " + Dec(static_cast<uint64_t>(result < 0 ? -result : result));
}

// The one inflate loop: `room(produced)` says where the next output goes (pointer and length),
// `take(data, got)` is given each piece and returns false to stop.
template <typename Room, typename Take>
Inflated Inflate(const uint8_t* in, uint64_t in_size, uint64_t out_size, const SizeNames& names,
                 Room room, Take take, std::string* err) {
  z_stream* const stream = RawInflater::ForNewStream();
  if (stream == nullptr) {
    *err = "cannot start inflating (out of memory)";
    return Inflated::kFault;
  }
  z_stream& z = *stream;
  uint64_t fed = 0;
  uint64_t produced = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < in_size) {
      const uint64_t piece = in_size - fed < kMaxFeed ? in_size - fed : kMaxFeed;
      z.next_in = const_cast<Bytef*>(in + fed);
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    const auto [out, out_room] = room(produced);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(out_room);
    const int result = inflate(&z, Z_NO_FLUSH);
    const size_t got = out_room - z.avail_out;
    const uint64_t used = fed - z.avail_in;
    if (got > out_size - produced) {
      *err = "inflates to more than its " + std::string(names.size) + " of " + Dec(out_size) +
             " bytes";
      return Inflated::kFault;
    }
    if (got > 0) {
      produced += got;
      if (!take(out, got)) return Inflated::kStopped;
    }
    if (result == Z_STREAM_END) {
      if (produced != out_size) {
        *err = "inflates to " + Dec(produced) + " bytes, " + names.size + " says " + Dec(out_size);
        return Inflated::kFault;
      }
      if (used != in_size) {
        *err = "the deflate stream ends after " + Dec(used) + " of its " + names.stored_size +
               " of " + Dec(in_size) + " bytes";
        return Inflated::kFault;
      }
      return Inflated::kExactly;
    }
    if (result == Z_OK) continue;
    if (result == Z_BUF_ERROR && used == in_size) {
      *err = "the deflate stream is cut off: it does not end within its " +
             std::string(names.stored_size) + " of " + Dec(in_size) + " bytes";
    } else {
      *err = "not a valid deflate stream at byte " + Dec(used) + " of " + Dec(in_size) +
             " (zlib: " + ZlibReason(z, result) + ")";
    }
    return Inflated::kFault;
  }
}

}  // namespace

Inflated InflateExactly(const uint8_t* in, uint64_t in_size, uint64_t out_size,
                        const SizeNames& names, const ChunkSink& sink, uint32_t* checksum,
                        std::string* err) {
  uint8_t buffer[kChunkSize];
  *checksum = 0;
  return Inflate(
      in, in_size, out_size, names,
      [&buffer](uint64_t) { return std::pair<uint8_t*, size_t>(buffer, kChunkSize); },
      [&](const uint8_t* data, size_t got) {
        *checksum = ChecksumFromZero(*checksum, data, got);
        return sink(data, got);
      },
      err);
}

Inflated InflateInto(const uint8_t* in, uint64_t in_size, uint8_t* out, uint64_t out_size,
                     const SizeNames& names, std::string* err) {
  // Past `out_size`, one spare byte: a stream that fills it gives more than it should.
  uint8_t spare = 0;
  return Inflate(
      in, in_size, out_size, names,
      [&](uint64_t produced) {
        if (produced == out_size) return std::pair<uint8_t*, size_t>(&spare, 1);
        const uint64_t left = out_size - produced;
        return std::pair<uint8_t*, size_t>(out + produced, left < kMaxFeed ? left : kMaxFeed);
      },
      [](const uint8_t*, size_t) { return true; }, err);
}

}  // namespace vesk::reader
