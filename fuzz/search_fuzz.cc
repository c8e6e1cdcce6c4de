// The full-text search's readers of outside bytes: a page's text (the first byte even), and the
// index's cache file (odd), its checksum made right so that the fields behind it are reached.
// No crash or hang; text comes out as UTF-8, and what the cache parses can be walked whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/byte_order.h"
#include "format/checksum.h"
#include "format/code_page.h"
#include "viewer/page_text.h"
#include "viewer/search_tables.h"
#include "viewer/snippet.h"
#include "viewer/words.h"

namespace {

void PageText(std::string_view html) {
  const vesk::viewer::PageText page = vesk::viewer::ExtractPageText(html);
  if (!vesk::IsValidUtf8(page.title) || !vesk::IsValidUtf8(page.text)) std::abort();
  // The snippet of the page's own first and last words.
  std::vector<std::string> words;
  vesk::viewer::WordCutter cutter(page.text);
  std::string_view word;
  size_t begin = 0;
  size_t end = 0;
  while (cutter.Next(&word, &begin, &end)) {
    if (words.size() < 2)
      words.emplace_back(word);
    else
      words[1] = std::string(word);
  }
  if (!vesk::IsValidUtf8(vesk::viewer::MakeSnippet(page.text, words))) std::abort();
}

void Cache(std::string file) {
  using vesk::viewer::kCacheHeaderSize;
  if (file.size() >= kCacheHeaderSize) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    vesk::PutLe32(
        reinterpret_cast<uint8_t*>(&file[vesk::viewer::kCacheChecksumAt]),
        vesk::ChecksumFromZero(0, bytes + kCacheHeaderSize, file.size() - kCacheHeaderSize));
  }
  vesk::viewer::SearchTables tables;
  std::string err;
  if (!vesk::viewer::ParseSearchCache(file, &tables, &err)) return;
  for (size_t word = 0; word < tables.word_count(); ++word) {
    uint32_t number = 0;
    tables.FindWord(tables.Word(word), &number);
    vesk::viewer::PostingReader postings(tables.Postings(word));
    uint32_t page = 0;
    uint32_t counts = 0;
    while (postings.Next(&page, &counts)) {
    }
  }
  std::string text;
  for (const vesk::viewer::IndexedPage& page : tables.pages) {
    tables.Name(page);
    tables.Title(page);
    tables.Text(page, &text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    PageText(rest);
  } else {
    Cache(rest);
  }
  return 0;
}
