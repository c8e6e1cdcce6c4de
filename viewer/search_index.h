// Full-text search over the HTML entries of a package: each page's text (without tags, scripts
// and styles, entities decoded, in UTF-8 whatever the page's code page) and title, an inverted
// index ranked with BM25, and snippets around the words found. The index is built on threads
// of its own and kept in a cache file beside the package, so that a restart, or a rebuild that
// changed some pages, reads and parses only the pages that changed.
#ifndef VESK_VIEWER_SEARCH_INDEX_H_
#define VESK_VIEWER_SEARCH_INDEX_H_

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/package.h"
#include "viewer/page_text.h"  // PageText, ExtractPageText

namespace vesk::viewer {

struct SearchHit {
  std::string local;    // the entry's name, '/' between folders, in UTF-8 (one stored in
                        // Windows-1252 converted)
  std::string title;    // the page's <title>, or its entry name when it has none
  std::string snippet;  // plain UTF-8 text around the first words found
  double score = 0;     // higher is better
};

struct SearchBuildOptions {
  // The cache file to read and write; empty for none. A cache that cannot be read (missing,
  // from another version, damaged) is ignored; one that cannot be written is reported.
  std::string cache_path;
  int threads = 0;  // 0: one per core
  // Set from another thread to end the build early (Build then returns null).
  const std::atomic<bool>* cancel = nullptr;
  // A line for the server's log (a cache that could not be written, pages that failed).
  std::function<void(const std::string&)> report;
  // An index built before, from another package: its pages whose bytes did not change are
  // taken from it rather than parsed again.
  std::shared_ptr<const class SearchIndex> previous;
};

// What a build did, for the server's log and the benchmark.
struct SearchBuildStats {
  size_t pages_parsed = 0;         // read from the package and parsed
  size_t pages_reused = 0;         // taken from the cache file or `previous`, the package not read
  size_t pages_skipped = 0;        // that could not be read
  bool loaded_from_cache = false;  // the cache file was the same package's: nothing was read
  bool cache_written = false;
};

// Once built, an index is read-only: Search may be called from several threads.
class SearchIndex {
 public:
  // Indexes every entry of `package` whose name ends in .htm or .html (any case) and that can be
  // read. Null only when cancelled.
  static std::shared_ptr<const SearchIndex> Build(const reader::Package& package,
                                                  const SearchBuildOptions& options);

  // The pages that hold every word of `query` (words as the index cuts text into them, any
  // case), best first, at most `limit`. A query of no words finds nothing.
  std::vector<SearchHit> Search(std::string_view query, size_t limit) const;

  size_t page_count() const;
  const SearchBuildStats& build_stats() const;
  // The bytes the index holds in memory, near enough.
  size_t memory_size() const;
  ~SearchIndex();

 private:
  struct Impl;
  SearchIndex();
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_SEARCH_INDEX_H_
