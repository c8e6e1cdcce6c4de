/*
 * Assembles a package in memory: room for the header, then the data of the entries, then the
 * deflated index. One pass over the entries appends their data and writes their index records side
 * by side, so each record holds the offset its data really got. The header is filled in last, when
 * the position and sizes of the index are known. The offsets and stored sizes are also handed
 * back, so that a test can compare them with what a reader reports.
 */
#include "tests/vesk/package_maker.h"

#include <zlib.h>

#include "format/byte_order.h"
#include "format/package_layout.h"

namespace vesk::test {

namespace {

void AppendLe(std::string* out, uint64_t value, size_t bytes) {
  // The value is laid out in all 8 bytes and the low ones are kept, so `bytes` may be at most 8
  // and higher bits are dropped.
  uint8_t field[8];
  PutLe64(field, value);
  out->append(reinterpret_cast<const char*>(field), bytes);
}

}  // namespace

void SetLe(std::string* bytes, size_t at, uint64_t value, size_t width) {
  // Writes in place without growing the string, so `at + width` must lie within it.
  for (size_t i = 0; i < width; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

std::string DeflateRaw(const std::string& data) {
  z_stream stream{};
  // Negative window bits ask zlib for a bare deflate stream, with no zlib header and no checksum
  // trailer.
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // One call finishes the stream because the output buffer has the size deflateBound gave.
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

MadePackage MakePackage(const std::vector<MadeEntry>& entries, const std::string& default_topic) {
  MadePackage made;
  made.bytes.assign(kHeaderSize, '\0');
  std::string index(reinterpret_cast<const char*>(kIndexTag), kIndexTagSize);
  std::string topic = default_topic;
  // Pads a short topic with NULs and cuts a long one, so that the records after it begin at a
  // fixed place.
  topic.resize(kTopicFieldSize, '\0');
  index += topic;
  std::vector<std::pair<bool, uint32_t>> kinds;  // (compressed, checksum) of each entry
  for (const MadeEntry& entry : entries) {
    if (entry.data_of) {
      // This must name an entry already handled, since its offset, stored size and kind are looked
      // up here. The entry's own bytes are ignored, even for the recorded size.
      const size_t of = *entry.data_of;
      made.offsets.push_back(made.offsets[of]);
      made.stored_sizes.push_back(made.stored_sizes[of]);
      kinds.push_back(kinds[of]);
      AppendLe(&index, entries[of].data.size(), 8);
      AppendLe(&index, made.offsets[of], 8);
      AppendLe(&index, made.stored_sizes[of], 8);
      AppendLe(&index, kinds[of].first ? 1 : 0, 2);
      AppendLe(&index, entry.name.size(), 2);
      AppendLe(&index, kinds[of].second, 4);
      index += entry.name;
      continue;
    }
    std::string stored = entry.compress ? DeflateRaw(entry.data) : entry.data;
    // Deflate has to win by at least one byte; on a tie or a loss the plain bytes are stored.
    const bool compressed = entry.compress && stored.size() < entry.data.size();
    if (!compressed) stored = entry.data;
    // The Adler-32 sum starts from 0 here, not from the customary 1, and covers the bytes before
    // compression. A stored entry records 0.
    uint32_t checksum =
        compressed
            ? static_cast<uint32_t>(adler32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                            static_cast<uInt>(entry.data.size())))
            : 0;
    if (compressed && entry.checksum) checksum = *entry.checksum;
    made.offsets.push_back(made.bytes.size());
    made.stored_sizes.push_back(stored.size());
    kinds.emplace_back(compressed, checksum);
    AppendLe(&index, entry.data.size(), 8);
    AppendLe(&index, made.bytes.size(), 8);
    AppendLe(&index, stored.size(), 8);
    AppendLe(&index, compressed ? 1 : 0, 2);
    AppendLe(&index, entry.name.size(), 2);
    AppendLe(&index, checksum, 4);
    index += entry.name;
    made.bytes += stored;
  }
  // For a package without entries this equals the header size, and both index sizes are recorded
  // as 0.
  const uint64_t index_offset = made.bytes.size();
  const std::string stored_index = entries.empty() ? "" : DeflateRaw(index);
  made.bytes += stored_index;
  SetLe(&made.bytes, header_field::kMagicAt, kPackageMagic, 4);
  SetLe(&made.bytes, header_field::kVersionAt, kPackageVersion, 4);
  SetLe(&made.bytes, header_field::kHeaderSizeAt, kHeaderSize, 4);
  SetLe(&made.bytes, header_field::kIndexOffsetAt, index_offset, 8);
  SetLe(&made.bytes, header_field::kEntryCountAt, entries.size(), 4);
  SetLe(&made.bytes, header_field::kIndexSizeAt, entries.empty() ? 0 : index.size(), 4);
  SetLe(&made.bytes, header_field::kIndexStoredSizeAt, stored_index.size(), 4);
  return made;
}

}  // namespace vesk::test
