/*
 * Checks a package made of a 40-byte header, the entries' data and a deflated index that ends the
 * file. ParsePackage proves the header's numbers consistent before it cuts out and inflates the
 * index; ParseEntries then follows index and data side by side. A failed check returns at once
 * with a message, leaving in the result what was parsed so far. The little-endian getters do no
 * bounds checks, so their callers test the length first.
 */
#include "tests/package_reader.h"

#include <zlib.h>

#include <fstream>
#include <sstream>

namespace vesk::test {

uint16_t GetLe16(const std::string& b, size_t at) {
  // The casts to uint8_t keep bytes from 0x80 up from being sign-extended where char is signed.
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t GetLe32(const std::string& b, size_t at) {
  return GetLe16(b, at) | static_cast<uint32_t>(GetLe16(b, at + 2)) << 16;
}
uint64_t GetLe64(const std::string& b, size_t at) {
  // The widening has to come before the shift: shifting a 32-bit value by 32 is undefined.
  return GetLe32(b, at) | static_cast<uint64_t>(GetLe32(b, at + 4)) << 32;
}

bool InflateRaw(const std::string& stream, std::string* out) {
  z_stream z{};
  // Negative window bits make zlib expect bare deflate data without header or trailer; 15 allows
  // the largest window, 32 KiB.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  out->clear();
  char chunk[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    result = inflate(&z, Z_NO_FLUSH);
    out->append(chunk, sizeof chunk - z.avail_out);
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // A truncated stream never reaches Z_STREAM_END, and bytes after the stream's end stay in
  // avail_in, so both are refused.
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

// Empty input gives 0. For "abc", a goes 97, 195, 294 and b goes 97, 292, 586, which makes
// 0x024A0126.
uint32_t ChecksumFromZero(const std::string& bytes) {
  uint64_t a = 0, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return static_cast<uint32_t>(b << 16 | a);
}

namespace {

std::string Describe(const std::string& what, uint64_t got, uint64_t want) {
  std::ostringstream s;
  s << what << ": " << got << ", expected " << want;
  return s.str();
}

// The data must follow the header in index order without gaps: stored sizes 3 and 5 need offsets
// 40 and 43 and an index offset of 48.
std::string ParseEntries(const std::string& bytes, ReadPackage* p) {
  const std::string& index = p->index;
  size_t at = 268;
  uint64_t expected_offset = 40;
  for (uint32_t i = 0; i < p->header.entry_count; ++i) {
    if (at + 32 > index.size()) return "index ends inside entry " + std::to_string(i);
    ReadEntry e;
    e.size = GetLe64(index, at);
    e.offset = GetLe64(index, at + 8);
    e.stored_size = GetLe64(index, at + 16);
    e.compressed = GetLe16(index, at + 24);
    e.name_length = GetLe16(index, at + 26);
    e.checksum = GetLe32(index, at + 28);
    at += 32;
    if (e.name_length < 1 || e.name_length > 259 || at + e.name_length > index.size()) {
      return Describe("name length of entry " + std::to_string(i), e.name_length, 1);
    }
    e.name = index.substr(at, e.name_length);
    at += e.name_length;
    if (e.name.find('\0') != std::string::npos) return "NUL in name " + e.name;
    if (e.offset != expected_offset)
      return Describe("offset of " + e.name, e.offset, expected_offset);
    expected_offset += e.stored_size;
    // The offset equals a running total that no earlier entry took past the index offset, so this
    // subtraction cannot wrap, while offset plus size could.
    if (e.stored_size > p->header.index_offset - e.offset)
      return "data of " + e.name + " runs into the index";
    const std::string stored = bytes.substr(e.offset, e.stored_size);
    if (e.compressed == 1) {
      // Compression has to gain at least one byte; an equal size is refused too.
      if (e.stored_size >= e.size)
        return Describe("stored size of compressed " + e.name, e.stored_size, e.size);
      if (!InflateRaw(stored, &e.data))
        return "data of " + e.name + " is not one raw deflate stream";
      if (e.data.size() != e.size)
        return Describe("inflated size of " + e.name, e.data.size(), e.size);
      if (e.checksum != ChecksumFromZero(e.data))
        return Describe("checksum of " + e.name, e.checksum, ChecksumFromZero(e.data));
    } else if (e.compressed == 0) {
      if (e.checksum != 0) return Describe("checksum of stored " + e.name, e.checksum, 0);
      e.data = stored;
    } else {
      return Describe("compressed flag of " + e.name, e.compressed, 1);
    }
    p->entries.push_back(std::move(e));
  }
  if (at != index.size()) return Describe("index length after the entries", index.size(), at);
  if (expected_offset != p->header.index_offset)
    return Describe("index offset", p->header.index_offset, expected_offset);
  return "";
}

}  // namespace

std::string ParsePackage(const std::string& bytes, ReadPackage* p) {
  *p = ReadPackage{};
  if (bytes.size() < 40) return Describe("package length", bytes.size(), 40);
  ReadHeader& h = p->header;
  h.magic = GetLe32(bytes, 0);
  h.version = GetLe32(bytes, 4);
  h.header_size = GetLe32(bytes, 8);
  h.reserved0 = GetLe32(bytes, 12);
  h.index_offset = GetLe64(bytes, 16);
  h.entry_count = GetLe32(bytes, 24);
  h.index_size = GetLe32(bytes, 28);
  h.index_stored_size = GetLe32(bytes, 32);
  h.reserved1 = GetLe32(bytes, 36);
  if (bytes.compare(0, 4, "PGCF") != 0) return "magic is not PGCF";
  if (h.version != 0x00010004) return Describe("version", h.version, 0x00010004);
  if (h.header_size != 40) return Describe("header size", h.header_size, 40);
  if (h.index_offset < 40) return Describe("index offset (unfinished package)", h.index_offset, 40);
  if (h.index_offset > bytes.size()) return Describe("index offset", h.index_offset, bytes.size());
  // The offset is already bounded by the file's length, so adding a 32-bit size cannot wrap.
  // Equality lets the substr below take everything up to the end as the index.
  if (h.index_offset + h.index_stored_size != bytes.size()) {
    return Describe("package length", bytes.size(), h.index_offset + h.index_stored_size);
  }
  // Without entries the file is the bare 40-byte header, and index and default_topic stay empty.
  if (h.entry_count == 0) {
    if (h.index_size != 0 || h.index_stored_size != 0) return "empty package with an index";
    if (h.index_offset != 40)
      return Describe("index offset of an empty package", h.index_offset, 40);
    return "";
  }
  if (!InflateRaw(bytes.substr(h.index_offset), &p->index))
    return "index is not one raw deflate stream";
  if (p->index.size() != h.index_size) return Describe("index size", p->index.size(), h.index_size);
  if (p->index.size() < 268) return "index shorter than its fixed part";
  if (p->index.compare(0, 8, std::string("[FILES]\0", 8)) != 0) return "index tag is not [FILES]";
  p->default_topic = p->index.substr(8, 260);
  if (p->default_topic.find('\0') == std::string::npos) return "default topic without NUL";
  return ParseEntries(bytes, p);
}

// A file that cannot be opened gives an empty string, which ParsePackage reports as length 0.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes can be read back right
  // after.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vesk::test
