/*
 * Converts a SearchTables to the bytes of a cache file and back, and supplies what an index is
 * built from: deflated texts, varint postings, and hashes that identify pages and packages.
 * Writing lays out header and records in one string, runs a checksum over them and the four blobs,
 * and renames a finished temporary file into place. Reading tests header, sizes and checksum
 * first, then fills a local SearchTables that replaces the caller's only once its offsets, word
 * order and postings hold up. The accessors and FindWord rely on those same rules, so tables built
 * in memory must keep them too.
 */
#include "viewer/search_tables.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"
#include "format/checksum.h"
#include "format/code_page.h"
#include "os/file_identity.h"
#include "os/files.h"
#include "os/temp_file.h"
#include "os/whole_file.h"

namespace vesk::viewer {

namespace {

// Offsets of the header's fields.
constexpr size_t kMagicAt = 0;
constexpr size_t kVersionAt = 4;
constexpr size_t kPackageKeyAt = 8;
constexpr size_t kPageCountAt = 16;
constexpr size_t kWordCountAt = 20;
constexpr size_t kStringsSizeAt = 24;
constexpr size_t kWordsSizeAt = 28;
constexpr size_t kTextsSizeAt = 32;
constexpr size_t kPostingsSizeAt = 40;
constexpr size_t kReservedAt = 52;

// Offsets of a page record's fields.
constexpr size_t kIdentityAt = 0;
constexpr size_t kNameAt = 8;
constexpr size_t kNameSizeAt = 12;
constexpr size_t kTitleAt = 16;
constexpr size_t kTitleSizeAt = 20;
constexpr size_t kTextAt = 24;
constexpr size_t kTextStoredSizeAt = 32;
constexpr size_t kTextSizeAt = 36;
constexpr size_t kWordsAt = 40;
constexpr size_t kTitleWordsAt = 44;

// Offsets of a word record's fields.
constexpr size_t kWordEndAt = 0;
constexpr size_t kPostingsEndAt = 4;
constexpr size_t kWordPageCountAt = 8;

// zlib's level for the pages' texts: the snippets inflate a few pages a query, and the level
// decides how much of the index's memory they take (bench/search_bench.cpp).
constexpr int kTextLevel = 1;

constexpr uint64_t kMaxCacheSize = uint64_t{4} << 30;

// Odd, so multiplying by it modulo 2^64 maps distinct values to distinct values. The identities
// and keys stored in cache files depend on it and on Mix: changing either calls for a new
// kCacheVersion.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15u;

// Each step can be undone (a shift folded in by xor, an odd multiplier), so no two inputs share a
// result, and 0 stays 0. Products carry only upward; the shifts bring the high bits back down to
// the low ones.
uint64_t Mix(uint64_t value) {
  value ^= value >> 33;
  value *= 0xFF51AFD7ED558CCDu;
  value ^= value >> 33;
  value *= 0xC4CEB9FE1A85EC53u;
  value ^= value >> 33;
  return value;
}

// Writes field by field, so that the struct's padding and the host's byte order stay out of the
// file. The fields fill all 48 bytes of the record; GetPage must mirror any change.
void PutPage(uint8_t* at, const IndexedPage& page) {
  PutLe64(at + kIdentityAt, page.identity);
  PutLe32(at + kNameAt, page.name_at);
  PutLe32(at + kNameSizeAt, page.name_size);
  PutLe32(at + kTitleAt, page.title_at);
  PutLe32(at + kTitleSizeAt, page.title_size);
  PutLe64(at + kTextAt, page.text_at);
  PutLe32(at + kTextStoredSizeAt, page.text_stored_size);
  PutLe32(at + kTextSizeAt, page.text_size);
  PutLe32(at + kWordsAt, page.words);
  PutLe32(at + kTitleWordsAt, page.title_words);
}

// Takes the numbers as they come: the caller must have kPageRecordSize bytes at `at`, and the
// offsets mean nothing until CheckPages has passed them.
IndexedPage GetPage(const uint8_t* at) {
  IndexedPage page;
  page.identity = GetLe64(at + kIdentityAt);
  page.name_at = GetLe32(at + kNameAt);
  page.name_size = GetLe32(at + kNameSizeAt);
  page.title_at = GetLe32(at + kTitleAt);
  page.title_size = GetLe32(at + kTitleSizeAt);
  page.text_at = GetLe64(at + kTextAt);
  page.text_stored_size = GetLe32(at + kTextStoredSizeAt);
  page.text_size = GetLe32(at + kTextSizeAt);
  page.words = GetLe32(at + kWordsAt);
  page.title_words = GetLe32(at + kTitleWordsAt);
  return page;
}

// The header and the records: everything but the four blobs.
std::string HeadOfCache(const SearchTables& tables) {
  const size_t records =
      tables.pages.size() * kPageRecordSize + tables.word_count() * kWordRecordSize;
  // Two pages and three words take 56 + 2 * 48 + 3 * 12 = 188 bytes. The checksum field stays zero
  // here, since the blobs it also covers are not part of this string; WriteSearchCache fills it
  // in.
  std::string head(kCacheHeaderSize + records, '\0');
  auto* out = reinterpret_cast<uint8_t*>(head.data());
  PutLe32(out + kMagicAt, kCacheMagic);
  PutLe32(out + kVersionAt, kCacheVersion);
  PutLe64(out + kPackageKeyAt, tables.package_key);
  PutLe32(out + kPageCountAt, static_cast<uint32_t>(tables.pages.size()));
  PutLe32(out + kWordCountAt, static_cast<uint32_t>(tables.word_count()));
  PutLe32(out + kStringsSizeAt, static_cast<uint32_t>(tables.strings.size()));
  PutLe32(out + kWordsSizeAt, static_cast<uint32_t>(tables.words.size()));
  PutLe64(out + kTextsSizeAt, tables.texts.size());
  PutLe64(out + kPostingsSizeAt, tables.postings.size());
  PutLe32(out + kReservedAt, 0);
  uint8_t* record = out + kCacheHeaderSize;
  for (const IndexedPage& page : tables.pages) {
    PutPage(record, page);
    record += kPageRecordSize;
  }
  for (size_t word = 0; word < tables.word_count(); ++word) {
    PutLe32(record + kWordEndAt, tables.word_ends[word]);
    PutLe32(record + kPostingsEndAt, tables.posting_ends[word]);
    PutLe32(record + kWordPageCountAt, tables.page_counts[word]);
    record += kWordRecordSize;
  }
  return head;
}

// Gives false back so that a check can set its reason and leave in one return statement.
bool Fail(std::string* err, std::string reason) {
  *err = std::move(reason);
  return false;
}

// Establishes what Name, Title and Text take for granted: that each page's ranges lie inside their
// blobs.
bool CheckPages(const SearchTables& tables, std::string* err) {
  for (size_t i = 0; i < tables.pages.size(); ++i) {
    const IndexedPage& page = tables.pages[i];
    const std::string where = "page " + std::to_string(i) + ": ";
    // Widened before adding: in 32 bits, 0xFFFFFFFF + 1 would wrap to 0 and pass.
    if (uint64_t{page.name_at} + page.name_size > tables.strings.size() ||
        uint64_t{page.title_at} + page.title_size > tables.strings.size()) {
      return Fail(err, where + "name or title beyond the strings");
    }
    // A 64-bit offset plus a size could wrap, so the size is held against what remains after the
    // offset; the first test keeps that subtraction from going below zero. With 100 bytes of texts
    // and an offset of 90, a size of 10 passes and 11 does not.
    if (page.text_at > tables.texts.size() ||
        page.text_stored_size > tables.texts.size() - page.text_at) {
      return Fail(err, where + "text beyond the texts");
    }
    // Text allocates this many bytes before it inflates anything, so the number has to be bounded
    // here.
    if (page.text_size > kMaxTextSize) return Fail(err, where + "text size out of range");
  }
  return true;
}

// Walks the words once, carrying the ends of the word before. Both kinds of ends must rise
// strictly from 0, so no word and no postings list is empty, and each slice is checked before it
// is read.
bool CheckWords(const SearchTables& tables, std::string* err) {
  uint32_t word_at = 0, postings_at = 0;
  std::string_view before;
  for (size_t word = 0; word < tables.word_count(); ++word) {
    const std::string where = "word " + std::to_string(word) + ": ";
    if (tables.word_ends[word] <= word_at || tables.word_ends[word] > tables.words.size()) {
      return Fail(err, where + "end out of range");
    }
    if (tables.posting_ends[word] <= postings_at ||
        tables.posting_ends[word] > tables.postings.size()) {
      return Fail(err, where + "postings end out of range");
    }
    const std::string_view text(tables.words.data() + word_at, tables.word_ends[word] - word_at);
    // FindWord's binary search needs this order. The comparison is strict, so a repeated word is
    // refused as well.
    if (word > 0 && !(before < text)) return Fail(err, where + "not in order");
    uint32_t count = 0, page, counts;
    PostingReader reader(tables.Postings(word));
    while (reader.Next(&page, &counts)) {
      // Page numbers in the postings are indexes into `pages`.
      if (page >= tables.pages.size()) return Fail(err, where + "page out of range");
      ++count;
    }
    // Next gives false both at the end and at a broken record; damaged() tells which it was.
    if (reader.damaged() || count != tables.page_counts[word]) {
      return Fail(err, where + "postings damaged");
    }
    before = text;
    word_at = tables.word_ends[word];
    postings_at = tables.posting_ends[word];
  }
  // The loop bounds the ends from above only; this makes the last ones reach the blobs' ends. With
  // no words, both blobs must be empty.
  if (word_at != tables.words.size() || postings_at != tables.postings.size()) {
    return Fail(err, "words or postings longer than their records say");
  }
  return true;
}

}  // namespace

// With word_ends {3, 8}, word 1 is the five bytes from 3 to 7. The view points into `words` and is
// good only while that string is unchanged; `word` must be below word_count().
std::string_view SearchTables::Word(size_t word) const {
  const uint32_t begin = word == 0 ? 0 : word_ends[word - 1];
  return std::string_view(words).substr(begin, word_ends[word] - begin);
}

std::string_view SearchTables::Postings(size_t word) const {
  const uint32_t begin = word == 0 ? 0 : posting_ends[word - 1];
  return std::string_view(postings).substr(begin, posting_ends[word] - begin);
}

// Narrows [low, high) to the first word not less than `word`: those before low are less, those
// from high on are not. `number` is left alone when the word is absent.
bool SearchTables::FindWord(std::string_view word, uint32_t* number) const {
  size_t low = 0, high = word_count();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (Word(middle) < word) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // When all the words are less, or there are none, low is word_count(), and Word(low) would read
  // past the ends: that test must come first.
  if (low == word_count() || Word(low) != word) return false;
  *number = static_cast<uint32_t>(low);
  return true;
}

std::string_view SearchTables::Name(const IndexedPage& page) const {
  return std::string_view(strings).substr(page.name_at, page.name_size);
}

std::string_view SearchTables::Title(const IndexedPage& page) const {
  return std::string_view(strings).substr(page.title_at, page.title_size);
}

bool SearchTables::Text(const IndexedPage& page, std::string* text) const {
  // The buffer gets exactly the recorded size, and avail_out keeps inflate within it however much
  // the stored bytes would expand to.
  text->assign(page.text_size, '\0');
  // An empty text is a success whatever its stored bytes are; they are not looked at.
  if (page.text_size == 0) return true;
  uLongf size = page.text_size;
  z_stream stream{};
  // Negative window bits mean raw deflate, with neither header nor trailer; TextDeflater uses the
  // same -15, and the two must change together.
  if (inflateInit2(&stream, -15) != Z_OK) {
    text->clear();
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texts.data() + page.text_at));
  stream.avail_in = page.text_stored_size;
  stream.next_out = reinterpret_cast<Bytef*>(text->data());
  stream.avail_out = static_cast<uInt>(size);
  const int status = inflate(&stream, Z_FINISH);
  // Raw deflate carries no checksum, so the size is the test: a stream that is longer than
  // text_size does not reach its end in this buffer, and a shorter one leaves total_out below it.
  const bool whole = status == Z_STREAM_END && stream.total_out == size;
  inflateEnd(&stream);
  if (!whole) text->clear();
  return whole;
}

// Counts capacities, since reserved room is held as much as used room; the struct itself is left
// out.
size_t SearchTables::MemorySize() const {
  return pages.capacity() * sizeof(IndexedPage) + strings.capacity() + texts.capacity() +
         words.capacity() + postings.capacity() +
         (word_ends.capacity() + posting_ends.capacity() + page_counts.capacity()) *
             sizeof(uint32_t);
}

// Takes seven bits a byte, lowest first, until a byte without the top bit: AC 02 gives 0x2C + (2
// << 7) = 300. `value` is set only on success, but at_ moves on either way.
bool PostingReader::ReadVarint(uint32_t* value) {
  uint32_t result = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (at_ >= bytes_.size()) return false;
    const auto byte = static_cast<uint8_t>(bytes_[at_++]);
    // Four bits of the 32 are left for the fifth byte. The test also turns away a fifth byte with
    // its continuation bit set.
    if (shift == 28 && byte > 0x0F) return false;  // past 32 bits
    result |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

// Since page_ starts at -1 and each record adds its delta plus one, deltas 3, 0, 4 give pages 3,
// 4, 9: strictly rising, with no page twice. Damage is final: later calls give false too. Use the
// outputs only after true, as `counts` may be written before a record is refused.
bool PostingReader::Next(uint32_t* page, uint32_t* counts) {
  if (damaged_ || at_ == bytes_.size()) return false;
  uint32_t delta;
  // page_ is 64 bits wide, so the sum cannot wrap before it is compared. Bytes that run out inside
  // a record count as damage; only a record's start is a proper end.
  if (!ReadVarint(&delta) || !ReadVarint(counts) || page_ + 1 + delta > UINT32_MAX) {
    damaged_ = true;
    return false;
  }
  page_ += 1 + int64_t{delta};
  *page = static_cast<uint32_t>(page_);
  return true;
}

// The inverse of ReadVarint: 300 goes out as AC 02, and 0 as a single zero byte. A value takes
// five bytes at most.
void AppendVarint(uint32_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

uint64_t Hash64(const void* data, size_t size, uint64_t seed) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t hash = Mix(seed ^ (size * kHashMultiplier));
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    hash = (hash ^ Mix(GetLe64(bytes + i))) * kHashMultiplier;
    // The product moves bits only upward; rotating brings the high ones down, where the next
    // multiplication can spread them.
    hash = (hash << 29) | (hash >> 35);
  }
  uint64_t tail = 0;
  // Packs the last zero to seven bytes in GetLe64's order.
  for (size_t k = 0; i + k < size; ++k) tail |= uint64_t{bytes[i + k]} << (8 * k);
  // "a" and "a" followed by a zero byte both have the tail 0x61; the size, here and in the
  // starting value, sets them apart.
  return Mix(hash ^ Mix(tail + size));
}

uint64_t PageIdentity(const reader::Entry& entry, uint64_t content_hash) {
  // The writes below must cover all 36 bytes, or the hash would take in whatever the stack held.
  uint8_t fields[36];
  PutLe64(fields, entry.size);
  PutLe64(fields + 8, entry.stored_size);
  PutLe32(fields + 16, entry.compressed);
  PutLe32(fields + 20, entry.checksum);
  PutLe64(fields + 24, content_hash);
  PutLe32(fields + 32, static_cast<uint32_t>(entry.name.size()));
  // The fields' hash is the seed for the name's, so the result depends on both.
  return Hash64(entry.name.data(), entry.name.size(), Hash64(fields, sizeof fields));
}

// Identities are laid end to end, so a page added, removed, changed or moved alters the bytes
// hashed; the version is the seed.
uint64_t PackageKey(const std::vector<uint64_t>& page_identities) {
  std::string bytes(8 * page_identities.size(), '\0');
  for (size_t i = 0; i < page_identities.size(); ++i) {
    PutLe64(reinterpret_cast<uint8_t*>(bytes.data()) + 8 * i, page_identities[i]);
  }
  return Hash64(bytes.data(), bytes.size(), kCacheVersion);
}

// Defined here so that the header does not need zlib's. `ready` records that deflateInit2
// succeeded, without which there is nothing for deflateEnd to release.
struct TextDeflater::Stream {
  z_stream z{};
  bool ready = false;
};

TextDeflater::TextDeflater() : stream_(new Stream) {
  stream_->ready =
      deflateInit2(&stream_->z, kTextLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

TextDeflater::~TextDeflater() {
  if (stream_->ready) deflateEnd(&stream_->z);
  delete stream_;
}

// Replaces `out`. A failure shows as an empty result, which no success can be: even an empty text
// deflates to a few bits.
void TextDeflater::Deflate(std::string_view text, std::string* out) {
  z_stream& z = stream_->z;
  out->clear();
  // Resetting keeps zlib's memory and settings but forgets the page before, so each text inflates
  // on its own.
  if (!stream_->ready || deflateReset(&z) != Z_OK) return;
  out->resize(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  // The bound leaves room for all of it: Z_STREAM_END is the only outcome.
  const int status = deflate(&z, Z_FINISH);
  out->resize(status == Z_STREAM_END ? z.total_out : 0);
}

bool WriteSearchCache(const std::string& path, const SearchTables& tables, std::string* err) {
  std::string head = HeadOfCache(tables);
  // The file's order: the checksum, the writes below and ParseSearchCache all depend on it.
  const std::string_view blobs[] = {tables.strings, tables.words, tables.texts, tables.postings};
  uint32_t checksum =
      ChecksumFromZero(0, reinterpret_cast<const uint8_t*>(head.data()) + kCacheHeaderSize,
                       head.size() - kCacheHeaderSize);
  for (std::string_view blob : blobs) {
    // Carries the checksum on from part to part, to match the one ParseSearchCache takes over the
    // whole body in one call.
    checksum =
        ChecksumFromZero(checksum, reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
  }
  PutLe32(reinterpret_cast<uint8_t*>(head.data()) + kCacheChecksumAt, checksum);

  // A name of this process's own, so that two servers of one package never write one temporary.
  TempFile file(path + ".tmp" + std::to_string(ProcessId()));
  std::string reason;
  // After the first failure nothing more is written, so `reason` stays that of the first.
  bool written = file.Create(&reason) && file.Write(head.data(), head.size(), &reason);
  for (std::string_view blob : blobs) {
    written = written && file.Write(blob.data(), blob.size(), &reason);
  }
  // The file is closed before the rename, so `path` is not touched until every write and the close
  // have succeeded.
  if (!written || !file.Close(&reason)) return Fail(err, file.path() + ": " + reason);
  if (!file.RenameOver(path.c_str(), &reason)) {
    return Fail(err, "cannot rename " + file.path() + " to " + path + ": " + reason);
  }
  return true;
}

// `missing` is set on every call, so a caller can tell an absent cache from one that was refused.
// On failure `tables` keeps what it held.
bool ReadSearchCache(const std::string& path, SearchTables* tables, bool* missing,
                     std::string* err) {
  FileIdentity identity;
  *missing = StatIdentity(path.c_str(), &identity) == FileKind::kMissing;
  if (*missing) return Fail(err, path + ": no such file");
  // Its offsets are 32 bits: no index it could describe is larger.
  if (identity.size > kMaxCacheSize) {
    return Fail(err,
                path + ": " + std::to_string(identity.size) + " bytes is larger than any index");
  }
  std::string bytes, reason;
  if (!ReadWholeFile(path.c_str(), &bytes, &reason)) return Fail(err, path + ": " + reason);
  if (!ParseSearchCache(bytes, tables, &reason)) return Fail(err, path + ": " + reason);
  return true;
}

// Each test makes the next one's reads valid: the length before the header's fields, the sizes
// before the body. The package key is only handed on in `tables`; comparing it with the package at
// hand is up to the caller.
bool ParseSearchCache(std::string_view file, SearchTables* tables, std::string* err) {
  if (file.size() < kCacheHeaderSize) return Fail(err, "shorter than its header");
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  if (GetLe32(bytes + kMagicAt) != kCacheMagic) return Fail(err, "not a search index cache");
  if (GetLe32(bytes + kVersionAt) != kCacheVersion) {
    return Fail(err, "version " + std::to_string(GetLe32(bytes + kVersionAt)) + " is not " +
                         std::to_string(kCacheVersion));
  }
  // Held in 64 bits, so that a 32-bit count times its record size cannot wrap.
  const uint64_t page_count = GetLe32(bytes + kPageCountAt);
  const uint64_t word_count = GetLe32(bytes + kWordCountAt);
  const uint64_t strings_size = GetLe32(bytes + kStringsSizeAt);
  const uint64_t words_size = GetLe32(bytes + kWordsSizeAt);
  const uint64_t texts_size = GetLe64(bytes + kTextsSizeAt);
  const uint64_t postings_size = GetLe64(bytes + kPostingsSizeAt);
  // Each size alone is below the file's before any is added up: no sum can wrap.
  const uint64_t body = file.size() - kCacheHeaderSize;
  // The sizes must match the body exactly, which refuses a cut file and trailing bytes alike, and
  // bounds the reservations and copies below by the file's real size.
  if (texts_size > body || postings_size > body ||
      page_count * kPageRecordSize + word_count * kWordRecordSize + strings_size + words_size +
              texts_size + postings_size !=
          body) {
    return Fail(
        err, "sizes in the header do not add up to the file's size " + std::to_string(file.size()));
  }
  if (ChecksumFromZero(0, bytes + kCacheHeaderSize, body) != GetLe32(bytes + kCacheChecksumAt)) {
    return Fail(err, "checksum does not match");
  }
  // Filled apart from `tables`, so that a later failure leaves the caller's tables as they were.
  SearchTables read;
  read.package_key = GetLe64(bytes + kPackageKeyAt);
  const uint8_t* record = bytes + kCacheHeaderSize;
  read.pages.reserve(page_count);
  for (uint64_t i = 0; i < page_count; ++i, record += kPageRecordSize) {
    read.pages.push_back(GetPage(record));
  }
  read.word_ends.reserve(word_count);
  read.posting_ends.reserve(word_count);
  read.page_counts.reserve(word_count);
  for (uint64_t i = 0; i < word_count; ++i, record += kWordRecordSize) {
    read.word_ends.push_back(GetLe32(record + kWordEndAt));
    read.posting_ends.push_back(GetLe32(record + kPostingsEndAt));
    read.page_counts.push_back(GetLe32(record + kWordPageCountAt));
  }
  // `record` has passed the last word record and stands at the first blob.
  const char* blob = reinterpret_cast<const char*>(record);
  read.strings.assign(blob, strings_size);
  // Each step skips the blob just copied before taking the next, so these lines must stay in the
  // file's order.
  read.words.assign(blob += strings_size, words_size);
  read.texts.assign(blob += words_size, texts_size);
  read.postings.assign(blob += texts_size, postings_size);
  // Names, titles and words go out as they are: they must be text.
  if (!IsValidUtf8(read.strings) || !IsValidUtf8(read.words)) {
    return Fail(err, "names, titles or words not in UTF-8");
  }
  if (!CheckPages(read, err) || !CheckWords(read, err)) return false;
  *tables = std::move(read);
  return true;
}

}  // namespace vesk::viewer
