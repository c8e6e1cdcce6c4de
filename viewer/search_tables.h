// What a search index holds, in memory and in its cache file: the pages (name, title, identity,
// text kept deflated for the snippets) and the inverted index (the words, sorted, each with the
// pages it is on).
//
// A word's postings are one record per page, in page order, each two varints (7 bits a byte,
// least significant first): the page number less the previous one's less one (the first: the
// page number), then the word's count in the page's text times 4 plus its count in the title
// (at most 3).
//
// The cache file, every number little-endian:
//   header, kCacheHeaderSize bytes:
//     0   magic          kCacheMagic ("VSIX")
//     4   version        kCacheVersion; any other is not read
//     8   package key    u64, PackageKey of the package it was built from
//     16  page count     u32
//     20  word count     u32
//     24  strings size   u32
//     28  words size     u32
//     32  texts size     u64
//     40  postings size  u64
//     48  checksum       u32, EntryChecksum of every byte after the header
//     52  reserved       u32, 0
//   page records, kPageRecordSize bytes each:
//     0   identity       u64, PageIdentity of its entry
//     8   name at, name size    u32 each, in the strings
//     16  title at, title size  u32 each, in the strings; size 0 for a page without one
//     24  text at        u64, in the texts
//     32  text stored size, text size   u32 each: raw deflate, and its size inflated
//     40  words, title words            u32 each: the words of the text and of the title
//   word records, kWordRecordSize bytes each, in the words' order:
//     0   word end       u32, where the word ends in the words (it starts where the one before
//                        ends)
//     4   postings end   u32, the same in the postings
//     8   page count     u32, the pages it is on
//   strings, words, texts, postings, back to back.
#ifndef VESK_VIEWER_SEARCH_TABLES_H_
#define VESK_VIEWER_SEARCH_TABLES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/package.h"

namespace vesk::viewer {

inline constexpr uint32_t kCacheMagic = 0x58495356;  // "VSIX"
// Follows any change to the file or to what the words are (words.h, page_text.h): a cache made
// with other rules would answer differently from a fresh build.
inline constexpr uint32_t kCacheVersion = 1;
inline constexpr size_t kCacheHeaderSize = 56;
inline constexpr size_t kCacheChecksumAt = 48;
inline constexpr size_t kPageRecordSize = 48;
inline constexpr size_t kWordRecordSize = 12;
// A page's text is cut here: no manual's page says more, and a cache cannot ask for more room.
inline constexpr uint32_t kMaxTextSize = 64u << 20;
// A title's count in the postings saturates here.
inline constexpr uint32_t kMaxTitleCount = 3;

struct IndexedPage {
  uint64_t identity = 0;
  uint32_t name_at = 0, name_size = 0;
  uint32_t title_at = 0, title_size = 0;
  uint64_t text_at = 0;
  uint32_t text_stored_size = 0, text_size = 0;
  uint32_t words = 0, title_words = 0;
};

struct SearchTables {
  uint64_t package_key = 0;
  std::vector<IndexedPage> pages;
  std::string strings;  // the pages' names and titles
  std::string texts;    // the pages' texts, each raw deflate
  std::string words;    // the words, sorted bytewise, back to back
  std::string postings;
  std::vector<uint32_t> word_ends;     // per word, in `words`
  std::vector<uint32_t> posting_ends;  // per word, in `postings`
  std::vector<uint32_t> page_counts;   // per word

  size_t word_count() const { return word_ends.size(); }
  std::string_view Word(size_t word) const;
  std::string_view Postings(size_t word) const;
  // The word's number; false when no page has it.
  bool FindWord(std::string_view word, uint32_t* number) const;
  std::string_view Name(const IndexedPage& page) const;
  std::string_view Title(const IndexedPage& page) const;
  // The page's text, inflated; false (and `text` empty) when its bytes do not inflate to it.
  bool Text(const IndexedPage& page, std::string* text) const;
  // The bytes held, near enough.
  size_t MemorySize() const;
};

// Reads a word's postings.
class PostingReader {
 public:
  explicit PostingReader(std::string_view bytes) : bytes_(bytes) {}
  // False at the end, or at a record that breaks the format (then damaged() is true).
  bool Next(uint32_t* page, uint32_t* counts);
  bool damaged() const { return damaged_; }

 private:
  bool ReadVarint(uint32_t* value);
  std::string_view bytes_;
  size_t at_ = 0;
  int64_t page_ = -1;
  bool damaged_ = false;
};

void AppendVarint(uint32_t value, std::string* out);
inline uint32_t PackCounts(uint32_t text_count, uint32_t title_count) {
  return (text_count < (1u << 29) ? text_count : (1u << 29) - 1) << 2 |
         (title_count < kMaxTitleCount ? title_count : kMaxTitleCount);
}

// A 64-bit hash of bytes, the same on every host.
uint64_t Hash64(const void* data, size_t size, uint64_t seed = 0);
// What tells a page's entry from any other: its name and the fields that change with its
// bytes; for a stored entry (whose checksum is 0) `content_hash`, Hash64 of its bytes.
uint64_t PageIdentity(const reader::Entry& entry, uint64_t content_hash);
// The package's identity to the index: its pages' identities in order, and kCacheVersion.
uint64_t PackageKey(const std::vector<uint64_t>& page_identities);

// Raw deflate of a page's text, with a stream of its own kept from page to page.
class TextDeflater {
 public:
  TextDeflater();
  ~TextDeflater();
  TextDeflater(const TextDeflater&) = delete;
  TextDeflater& operator=(const TextDeflater&) = delete;
  void Deflate(std::string_view text, std::string* out);

 private:
  struct Stream;
  Stream* stream_;
};

// Writes the cache file under a temporary name and renames it over `path`. False with the
// path and the system's reason.
bool WriteSearchCache(const std::string& path, const SearchTables& tables, std::string* err);
// Reads a cache file, checking every field before it is used. False with the reason: `missing`
// is set when there is no file at all.
bool ReadSearchCache(const std::string& path, SearchTables* tables, bool* missing,
                     std::string* err);
// The same from the file's bytes.
bool ParseSearchCache(std::string_view file, SearchTables* tables, std::string* err);

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_SEARCH_TABLES_H_
