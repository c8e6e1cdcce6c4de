// Figures for the reader on a package of many small entries (default 200,000): open (map, inflate
// and parse the index, build the name table), list, find every name, read every entry, verify.
// Usage: vesk_reader_bench [entries]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "format/byte_order.h"
#include "format/package_layout.h"
#include "reader/package.h"

namespace {

using Clock = std::chrono::steady_clock;

// The names are unique because `i` itself is in them, and spread over 100 directories: 205 gives
// "dir5\page205.htm". MakePackage and the find loop both build names here, so the lookups match
// what was written.
std::string Name(uint32_t i) {
  return "dir" + std::to_string(i % 100) + "\\page" + std::to_string(i) + ".htm";
}

// Overwrites `width` bytes in place, little-endian. The string must already reach past at + width,
// and a width other than 2, 4 or 8 writes nothing.
void Put(std::string* out, size_t at, uint64_t value, int width) {
  uint8_t* p = reinterpret_cast<uint8_t*>(&(*out)[at]);
  if (width == 2) vesk::PutLe16(p, static_cast<uint16_t>(value));
  if (width == 4) vesk::PutLe32(p, static_cast<uint32_t>(value));
  if (width == 8) vesk::PutLe64(p, value);
}

// Stored entries of 16 bytes each, the index deflated as the compiler does.
std::string MakePackage(uint32_t count) {
  using namespace vesk;
  std::string data, index(reinterpret_cast<const char*>(kIndexTag), kIndexTagSize);
  // "index.htm" is 9 characters, so the zeros after it fill the topic field to its fixed size and
  // the entries start where they should.
  index += std::string("index.htm").append(kTopicFieldSize - 9, '\0');
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = Name(i), bytes(16, static_cast<char>('a' + i % 26));
    // Fields not set below stay zero, the compressed flag among them, which marks the entry as
    // stored. Package::Verify inflates only entries with that flag at 1, so the verify figure
    // holds no inflating or checksumming of entries.
    std::string record(kIndexEntryFixedSize, '\0');
    Put(&record, entry_field::kSizeAt, bytes.size(), 8);
    // Taken before this entry's bytes are appended: entry 3 starts at kHeaderSize + 48.
    Put(&record, entry_field::kOffsetAt, kHeaderSize + data.size(), 8);
    Put(&record, entry_field::kStoredSizeAt, bytes.size(), 8);
    Put(&record, entry_field::kNameLengthAt, name.size(), 2);
    index += record + name;
    data += bytes;
  }
  uLongf stored_size = compressBound(index.size());
  std::string stored(stored_size, '\0');
  z_stream z{};
  // Negative window bits ask zlib for a raw deflate stream, without the zlib header and trailer.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(index.data());
  z.avail_in = static_cast<uInt>(index.size());
  z.next_out = reinterpret_cast<Bytef*>(stored.data());
  z.avail_out = static_cast<uInt>(stored.size());
  deflate(&z, Z_FINISH);
  // The buffer was sized before the compressed length was known; the unused end has to go, as the
  // header records stored.size().
  stored.resize(z.total_out);
  deflateEnd(&z);
  std::string header(kHeaderSize, '\0');
  Put(&header, header_field::kMagicAt, kPackageMagic, 4);
  Put(&header, header_field::kVersionAt, kPackageVersion, 4);
  Put(&header, header_field::kHeaderSizeAt, kHeaderSize, 4);
  Put(&header, header_field::kIndexOffsetAt, kHeaderSize + data.size(), 8);
  Put(&header, header_field::kEntryCountAt, count, 4);
  Put(&header, header_field::kIndexSizeAt, index.size(), 4);
  Put(&header, header_field::kIndexStoredSizeAt, stored.size(), 4);
  return header + data + stored;
}

// Clock is steady, so a change of the system time during a run does not bend the figures.
double Millis(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t count =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 200000;
  const std::string path = "vesk_reader_bench.vesk";
  const std::string bytes = MakePackage(count);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return 1;
  // Closing flushes what stdio still buffers, so that Open finds the whole package.
  std::fclose(file);

  Clock::time_point start = Clock::now();
  std::string err;
  std::unique_ptr<vesk::reader::Package> package = vesk::reader::Package::Open(path, &err);
  if (package == nullptr) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  const double open = Millis(start);
  start = Clock::now();
  // The sum is printed at the end, which keeps the listing loop from being optimised away.
  uint64_t total = 0;
  for (const vesk::reader::Entry& entry : package->entries()) total += entry.name.size();
  const double list = Millis(start);
  start = Clock::now();
  uint32_t found = 0;
  // The time includes building each name, not the lookup alone.
  for (uint32_t i = 0; i < count; ++i) found += package->Find(Name(i)) != nullptr;
  const double find = Millis(start);
  start = Clock::now();
  std::string data;
  for (const vesk::reader::Entry& entry : package->entries()) {
    package->ReadEntry(entry, &data, &err);
  }
  const double read = Millis(start);
  start = Clock::now();
  const size_t faults = package->Verify().size();
  const double verify = Millis(start);
  std::remove(path.c_str());
  std::printf("%u entries (%s, %zu-byte package, %llu name bytes, %u found, %zu faults)\n", count,
              vesk::reader::StateName(package->state()), bytes.size(),
              static_cast<unsigned long long>(total), found, faults);
  std::printf("open %.1f ms, list %.1f ms, find all %.1f ms, read all %.1f ms, verify %.1f ms\n",
              open, list, find, read, verify);
  // The exit status lets a script notice a wrong result: 0 needs every name found and no faults.
  return found == count && faults == 0 ? 0 : 1;
}
