#include "viewer/search_build.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/code_page.h"
#include "os/threads.h"
#include "viewer/page_text.h"
#include "viewer/utf8.h"
#include "viewer/words.h"

namespace vesk::viewer {

namespace {

// A page is held whole while it is read: a larger entry is no page a manual has.
constexpr uint64_t kMaxPageSize = 256u << 20;
// A title is a name to show in a list; one longer (a <title> never closed) is cut here.
constexpr size_t kMaxTitleBytes = 1024;

constexpr uint32_t kNone = UINT32_MAX;

bool IsPageName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return extension == "htm" || extension == "html";
}

// An entry's name as a search hit gives it: '/' between folders, in UTF-8 (a name that is not
// is one a project wrote in Windows-1252).
std::string LocalName(std::string_view name) {
  std::string local = IsValidUtf8(name) ? std::string(name) : Windows1252ToUtf8(name);
  std::replace(local.begin(), local.end(), '\\', '/');
  return local;
}

// `text` cut to at most `size` bytes, at a character's start.
void CutAt(std::string* text, size_t size) {
  if (text->size() <= size) return;
  while (size > 0 && !BeginsCodePoint((*text)[size])) --size;
  text->resize(size);
}

// The words one worker has met, numbered from 0 in the order met.
class WordTable {
 public:
  WordTable() : slots_(1024, 0) {}

  uint32_t Intern(std::string_view word) {
    const uint32_t hash = Hash(word);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == 0) {
        const auto number = static_cast<uint32_t>(ends_.size());
        bytes_.append(word);
        ends_.push_back(static_cast<uint32_t>(bytes_.size()));
        hashes_.push_back(hash);
        slots_[i] = number + 1;
        if (ends_.size() * 2 > slots_.size()) Grow();
        return number;
      }
      if (hashes_[slot - 1] == hash && Word(slot - 1) == word) return slot - 1;
    }
  }

  size_t size() const { return ends_.size(); }
  std::string_view Word(uint32_t number) const {
    const uint32_t begin = number == 0 ? 0 : ends_[number - 1];
    return std::string_view(bytes_).substr(begin, ends_[number] - begin);
  }

 private:
  static uint32_t Hash(std::string_view word) {
    uint32_t hash = 2166136261u;  // FNV-1a: words are short
    for (char c : word) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return hash ^ (hash >> 15);
  }

  void Grow() {
    slots_.assign(slots_.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (uint32_t number = 0; number < ends_.size(); ++number) {
      size_t i = hashes_[number] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = number + 1;
    }
  }

  std::string bytes_;
  std::vector<uint32_t> ends_;
  std::vector<uint32_t> hashes_;
  std::vector<uint32_t> slots_;  // word number + 1; 0 for a free slot
};

struct Job {
  const reader::Entry* entry;
  uint64_t identity;
};

struct PageWord {
  uint32_t word;    // in the page's source
  uint32_t counts;  // PackCounts
};

struct Posting {
  uint32_t page;
  uint32_t counts;
};

// A page's part of the index until the tables are put together: read by a worker, or taken
// from the tables of an earlier build.
struct PageResult {
  bool indexed = false;
  std::string error;    // why the page could not be read
  uint32_t source = 0;  // the word table `words` number their words in
  std::vector<PageWord> words;
  std::string title;
  std::string text;  // deflated
  uint32_t text_size = 0;
  uint32_t word_total = 0, title_words = 0;
  const SearchTables* from = nullptr;  // taken from these tables' page `from_page`
  uint32_t from_page = 0;
};

// One worker: reads pages and counts their words in a table of its own.
class PageIndexer {
 public:
  void Index(const reader::Package& package, const reader::Entry& entry, PageResult* result) {
    if (entry.size > kMaxPageSize) {
      result->error = "entry " + std::to_string(entry.number) + " (" + std::string(entry.name) +
                      "): " + std::to_string(entry.size) + " bytes is too large for a page";
      return;
    }
    html_.clear();
    if (!package.ReadEntry(entry, &html_, &result->error)) return;
    ExtractPageText(html_, &page_);
    CutAt(&page_.text, kMaxTextSize);
    CutAt(&page_.title, kMaxTitleBytes);
    Count(page_.title, &title_counts_, &result->title_words);
    Count(page_.text, &text_counts_, &result->word_total);
    result->words.reserve(touched_.size());
    for (uint32_t word : touched_) {
      result->words.push_back({word, PackCounts(text_counts_[word], title_counts_[word])});
      text_counts_[word] = title_counts_[word] = 0;
    }
    touched_.clear();
    result->title = page_.title;
    result->text_size = static_cast<uint32_t>(page_.text.size());
    // Deflated into room the size of the text, then copied out at its own size: the pages'
    // results wait for the last page, and together would hold the whole text again.
    deflater_.Deflate(page_.text, &deflated_);
    result->text = deflated_;
    result->indexed = true;
  }

  const WordTable& table() const { return table_; }

 private:
  void Count(std::string_view text, std::vector<uint32_t>* counts, uint32_t* total) {
    WordCutter cutter(text);
    std::string_view word;
    while (cutter.Next(&word)) {
      const uint32_t number = table_.Intern(word);
      if (number >= text_counts_.size()) {
        text_counts_.resize(table_.size() * 2);
        title_counts_.resize(table_.size() * 2);
      }
      if (text_counts_[number] == 0 && title_counts_[number] == 0) touched_.push_back(number);
      ++(*counts)[number];
      ++*total;
    }
  }

  WordTable table_;
  std::vector<uint32_t> text_counts_, title_counts_;
  std::vector<uint32_t> touched_;  // the page's words, each once
  std::string html_;
  PageText page_;
  TextDeflater deflater_;
  std::string deflated_;
};

// The package's pages with their identities. A stored page's bytes are hashed, since its
// checksum does not tell its versions apart; one that cannot be read is hashed as empty (its
// read fails again when it is indexed).
std::vector<Job> FindPages(const reader::Package& package) {
  std::vector<Job> jobs;
  std::string bytes, err;
  for (const reader::Entry& entry : package.entries()) {
    if (!IsPageName(entry.name)) continue;
    uint64_t content_hash = 0;
    if (entry.compressed == 0 && entry.checksum == 0 && entry.size <= kMaxPageSize) {
      bytes.clear();
      if (package.ReadEntry(entry, &bytes, &err)) content_hash = Hash64(bytes.data(), bytes.size());
    }
    jobs.push_back({&entry, PageIdentity(entry, content_hash)});
  }
  return jobs;
}

// Marks the pages that `sources` already hold, unchanged. Returns how many. Each page held is
// taken once (a package may list one entry twice, and the tables then hold it twice).
size_t TakeUnchanged(const std::vector<Job>& jobs, const std::vector<const SearchTables*>& sources,
                     std::vector<PageResult>* results) {
  std::unordered_multimap<uint64_t, std::pair<const SearchTables*, uint32_t>> held;
  for (const SearchTables* tables : sources) {
    for (uint32_t page = 0; page < tables->pages.size(); ++page) {
      held.emplace(tables->pages[page].identity, std::make_pair(tables, page));
    }
  }
  size_t taken = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const auto found = held.find(jobs[i].identity);
    if (found == held.end()) continue;
    (*results)[i].from = found->second.first;
    (*results)[i].from_page = found->second.second;
    held.erase(found);
    ++taken;
  }
  return taken;
}

// Gives each page taken from `tables` its words, numbered as in `tables`: the postings read
// back into the pages they came from. Marks the words used in `used`.
void GatherWords(const SearchTables& tables, uint32_t source, std::vector<PageResult>* results,
                 std::vector<bool>* used) {
  std::vector<uint32_t> job_of_page(tables.pages.size(), kNone);
  bool any = false;
  for (size_t i = 0; i < results->size(); ++i) {
    PageResult& result = (*results)[i];
    if (result.from != &tables) continue;
    job_of_page[result.from_page] = static_cast<uint32_t>(i);
    result.source = source;
    any = true;
  }
  used->assign(tables.word_count(), false);
  if (!any) return;
  for (uint32_t word = 0; word < tables.word_count(); ++word) {
    PostingReader reader(tables.Postings(word));
    uint32_t page, counts;
    while (reader.Next(&page, &counts)) {
      if (job_of_page[page] == kNone) continue;
      (*results)[job_of_page[page]].words.push_back({word, counts});
      (*used)[word] = true;
    }
  }
}

// Puts the tables together from the pages' results. The words of every source are merged into
// one sorted list; each page's words then go, in page order, to the postings.
class TableAssembler {
 public:
  TableAssembler(const std::vector<Job>& jobs, std::vector<PageResult>& results)
      : jobs_(jobs), results_(results) {}

  void AddSource(const WordTable& table) {
    const auto source = static_cast<uint32_t>(remap_.size());
    remap_.emplace_back(table.size(), kNone);
    for (uint32_t word = 0; word < table.size(); ++word) {
      spellings_.push_back({table.Word(word), source, word});
    }
  }

  void AddSource(const SearchTables& tables, const std::vector<bool>& used) {
    const auto source = static_cast<uint32_t>(remap_.size());
    remap_.emplace_back(tables.word_count(), kNone);
    for (uint32_t word = 0; word < tables.word_count(); ++word) {
      if (used[word]) spellings_.push_back({tables.Word(word), source, word});
    }
  }

  std::unique_ptr<SearchTables> Assemble() {
    auto tables = std::make_unique<SearchTables>();
    NumberWords(tables.get());
    WritePostings(tables.get());
    WritePages(tables.get());
    // Grown a piece at a time, they hold room for more; the index lives as long as the server.
    tables->words.shrink_to_fit();
    tables->postings.shrink_to_fit();
    tables->pages.shrink_to_fit();
    tables->word_ends.shrink_to_fit();
    return tables;
  }

 private:
  struct Spelling {
    std::string_view word;
    uint32_t source;
    uint32_t number;
  };

  void NumberWords(SearchTables* tables) {
    std::sort(spellings_.begin(), spellings_.end(),
              [](const Spelling& a, const Spelling& b) { return a.word < b.word; });
    for (size_t i = 0; i < spellings_.size(); ++i) {
      if (i == 0 || spellings_[i].word != spellings_[i - 1].word) {
        tables->words.append(spellings_[i].word);
        tables->word_ends.push_back(static_cast<uint32_t>(tables->words.size()));
      }
      remap_[spellings_[i].source][spellings_[i].number] =
          static_cast<uint32_t>(tables->word_ends.size() - 1);
    }
    spellings_ = {};
  }

  bool Indexed(const PageResult& result) const { return result.indexed || result.from != nullptr; }

  void WritePostings(SearchTables* tables) {
    const size_t word_count = tables->word_count();
    std::vector<uint32_t> starts(word_count + 1, 0);
    for (const PageResult& result : results_) {
      if (!Indexed(result)) continue;
      for (const PageWord& word : result.words) ++starts[remap_[result.source][word.word] + 1];
    }
    tables->page_counts.resize(word_count);
    for (size_t word = 0; word < word_count; ++word) {
      tables->page_counts[word] = starts[word + 1];
      starts[word + 1] += starts[word];
    }
    // Each word's pages in page order: the pages are visited in order.
    std::vector<Posting> postings(starts[word_count]);
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    uint32_t page = 0;
    for (PageResult& result : results_) {
      if (!Indexed(result)) continue;
      for (const PageWord& word : result.words) {
        postings[next[remap_[result.source][word.word]]++] = {page, word.counts};
      }
      result.words = {};
      ++page;
    }
    tables->posting_ends.reserve(word_count);
    tables->postings.reserve(postings.size() * 3);
    for (size_t word = 0; word < word_count; ++word) {
      int64_t before = -1;
      for (uint32_t i = starts[word]; i < starts[word + 1]; ++i) {
        AppendVarint(static_cast<uint32_t>(postings[i].page - before - 1), &tables->postings);
        AppendVarint(postings[i].counts, &tables->postings);
        before = postings[i].page;
      }
      tables->posting_ends.push_back(static_cast<uint32_t>(tables->postings.size()));
    }
  }

  void WritePages(SearchTables* tables) {
    size_t strings = 0, texts = 0;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      const PageResult& result = results_[i];
      strings += 2 * jobs_[i].entry->name.size() + result.title.size();  // UTF-8 may double it
      texts += result.text.size();
      if (result.from != nullptr) {
        const IndexedPage& old = result.from->pages[result.from_page];
        strings += old.title_size;
        texts += old.text_stored_size;
      }
    }
    tables->strings.reserve(strings);
    tables->texts.reserve(texts);
    for (size_t i = 0; i < jobs_.size(); ++i) {
      PageResult& result = results_[i];
      if (!Indexed(result)) continue;
      IndexedPage page;
      page.identity = jobs_[i].identity;
      const std::string name = LocalName(jobs_[i].entry->name);
      page.name_at = static_cast<uint32_t>(tables->strings.size());
      page.name_size = static_cast<uint32_t>(name.size());
      tables->strings.append(name);
      std::string_view title = result.title, text = result.text;
      if (result.from != nullptr) {
        const IndexedPage& old = result.from->pages[result.from_page];
        title = result.from->Title(old);
        text = std::string_view(result.from->texts).substr(old.text_at, old.text_stored_size);
        result.text_size = old.text_size;
        result.word_total = old.words;
        result.title_words = old.title_words;
      }
      page.title_at = static_cast<uint32_t>(tables->strings.size());
      page.title_size = static_cast<uint32_t>(title.size());
      tables->strings.append(title);
      page.text_at = tables->texts.size();
      page.text_stored_size = static_cast<uint32_t>(text.size());
      page.text_size = result.text_size;
      tables->texts.append(text);
      page.words = result.word_total;
      page.title_words = result.title_words;
      tables->pages.push_back(page);
      result.text = {};
    }
  }

  const std::vector<Job>& jobs_;
  std::vector<PageResult>& results_;
  std::vector<Spelling> spellings_;
  std::vector<std::vector<uint32_t>> remap_;  // per source: its word numbers to the tables'
};

// Reads the pages not taken from earlier tables, on `threads` workers.
std::vector<std::unique_ptr<PageIndexer>> IndexPages(const reader::Package& package,
                                                     const std::vector<Job>& jobs, int threads,
                                                     const std::atomic<bool>* cancel,
                                                     std::vector<PageResult>* results) {
  std::vector<size_t> pending;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if ((*results)[i].from == nullptr) pending.push_back(i);
  }
  std::vector<std::unique_ptr<PageIndexer>> indexers;
  if (pending.empty()) return indexers;
  threads = std::max(1, std::min<int>(threads, static_cast<int>(pending.size())));
  for (int i = 0; i < threads; ++i) indexers.push_back(std::make_unique<PageIndexer>());
  std::atomic<size_t> next_page{0};
  std::atomic<uint32_t> next_worker{0};
  auto work = [&] {
    const uint32_t worker = next_worker++;
    for (;;) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
      const size_t at = next_page++;
      if (at >= pending.size()) return;
      PageResult& result = (*results)[pending[at]];
      result.source = worker;
      indexers[worker]->Index(package, *jobs[pending[at]].entry, &result);
    }
  };
  ThreadGroup group;
  if (group.Start(threads, work) == 0) work();
  group.Join();
  return indexers;
}

}  // namespace

std::unique_ptr<SearchTables> BuildSearchTables(const reader::Package& package,
                                                const SearchBuildOptions& options,
                                                const SearchTables* previous,
                                                SearchBuildStats* stats) {
  *stats = SearchBuildStats();
  const auto cancelled = [&] { return options.cancel != nullptr && options.cancel->load(); };
  const auto report = [&](const std::string& line) {
    if (options.report) options.report(line);
  };
  const std::vector<Job> jobs = FindPages(package);
  std::vector<uint64_t> identities;
  for (const Job& job : jobs) identities.push_back(job.identity);
  const uint64_t package_key = PackageKey(identities);

  // With an index of the package before (a rebuild), the cache holds what it holds: not read.
  std::unique_ptr<SearchTables> cached;
  if (!options.cache_path.empty() && previous == nullptr) {
    cached = std::make_unique<SearchTables>();
    bool missing;
    std::string err;
    if (!ReadSearchCache(options.cache_path, cached.get(), &missing, &err)) {
      if (!missing) report("search index: cache ignored: " + err);
      cached.reset();
    } else if (cached->package_key == package_key) {
      stats->loaded_from_cache = true;
      stats->pages_reused = cached->pages.size();
      return cancelled() ? nullptr : std::move(cached);
    }
  }
  if (cancelled()) return nullptr;

  std::vector<PageResult> results(jobs.size());
  std::vector<const SearchTables*> earlier;
  if (previous != nullptr) earlier.push_back(previous);
  if (cached != nullptr) earlier.push_back(cached.get());
  stats->pages_reused = TakeUnchanged(jobs, earlier, &results);
  const int threads = options.threads > 0 ? options.threads : CoreCount();
  const auto indexers = IndexPages(package, jobs, threads, options.cancel, &results);
  if (cancelled()) return nullptr;

  TableAssembler assembler(jobs, results);
  for (const auto& indexer : indexers) assembler.AddSource(indexer->table());
  std::vector<std::vector<bool>> used(earlier.size());
  for (size_t i = 0; i < earlier.size(); ++i) {
    GatherWords(*earlier[i], static_cast<uint32_t>(indexers.size() + i), &results, &used[i]);
    assembler.AddSource(*earlier[i], used[i]);
  }
  for (const PageResult& result : results) {
    if (result.from != nullptr) continue;
    if (result.indexed) {
      ++stats->pages_parsed;
    } else {
      ++stats->pages_skipped;
      report("search index: page skipped: " + result.error);
    }
  }
  auto tables = assembler.Assemble();
  tables->package_key = package_key;
  if (cancelled()) return nullptr;

  if (!options.cache_path.empty()) {
    std::string err;
    stats->cache_written = WriteSearchCache(options.cache_path, *tables, &err);
    if (!stats->cache_written) report("search index: cache not written: " + err);
  }
  return tables;
}

}  // namespace vesk::viewer
