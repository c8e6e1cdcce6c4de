// The floor of `vesk verify`: only inflating every compressed entry of a package.
//
//   vesk_inflate_floor <package.vesk>
//
// Maps the package, inflates its index and then each compressed entry, in index order, in
// chunks of 64 KiB into one buffer that is thrown away, as a reader that checks every entry
// must. No field is checked and no checksum taken: that is the work verify adds. Prints the
// number of entries and the bytes inflated.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "format/byte_order.h"
#include "format/package_layout.h"

namespace {

constexpr size_t kChunk = 64 * 1024;

// Inflates one raw deflate stream; returns the bytes it gave, and calls `take` with each chunk.
template <typename Take>
uint64_t Inflate(const uint8_t* data, uint64_t size, Take take) {
  // One inflater for every stream, reset for each: what a reader of many entries does.
  static z_stream z{};
  static const bool started = inflateInit2(&z, -15) == Z_OK;
  if (!started || inflateReset(&z) != Z_OK) return 0;
  static uint8_t chunk[kChunk];
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint64_t total = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = chunk;
    z.avail_out = kChunk;
    result = inflate(&z, Z_NO_FLUSH);
    take(chunk, kChunk - z.avail_out);
    total += kChunk - z.avail_out;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk_inflate_floor <package.vesk>\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const size_t length = static_cast<size_t>(st.st_size);
  const auto* file = static_cast<const uint8_t*>(
      length ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr);
  if (length < vesk::kHeaderSize || file == MAP_FAILED) {
    std::fprintf(stderr, "%s: not a package\n", argv[1]);
    return 1;
  }
  using namespace vesk::header_field;
  const uint64_t index_offset = vesk::GetLe64(file + kIndexOffsetAt);
  const uint32_t count = vesk::GetLe32(file + kEntryCountAt);
  std::string index;
  if (count) {
    Inflate(file + index_offset, vesk::GetLe32(file + kIndexStoredSizeAt),
            [&index](const uint8_t* data, size_t size) {
              index.append(reinterpret_cast<const char*>(data), size);
            });
  }
  const auto* at = reinterpret_cast<const uint8_t*>(index.data()) + vesk::kIndexEntriesAt;
  uint64_t inflated = 0;
  for (uint32_t i = 0; i < count; ++i) {
    using namespace vesk::entry_field;
    if (vesk::GetLe16(at + kCompressedAt)) {
      inflated += Inflate(file + vesk::GetLe64(at + kOffsetAt), vesk::GetLe64(at + kStoredSizeAt),
                          [](const uint8_t*, size_t) {});
    }
    at += kNameAt + vesk::GetLe16(at + kNameLengthAt);
  }
  std::printf("entries %" PRIu32 "\ninflated %" PRIu64 "\n", count, inflated);
  return 0;
}
