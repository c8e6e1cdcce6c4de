#include "viewer/search_index.h"

#include <algorithm>
#include <cmath>

#include "format/code_page.h"
#include "viewer/search_build.h"
#include "viewer/search_tables.h"
#include "viewer/snippet.h"
#include "viewer/utf8.h"
#include "viewer/words.h"

namespace vesk::viewer {

namespace {

// BM25's constants, as its authors and most engines set them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// A word in the title counts as this many in the text (BM25F): a page named for what was asked
// comes before one that mentions it.
constexpr double kTitleWeight = 3;

struct Candidate {
  uint32_t page;
  double score;
};

}  // namespace

struct SearchIndex::Impl {
  SearchTables tables;
  SearchBuildStats stats;
  double average_length = 1;  // of the pages, their titles weighed

  double Length(const IndexedPage& page) const {
    return page.words + kTitleWeight * page.title_words;
  }

  // The word's part of the page's score.
  double Score(double idf, uint32_t page, uint32_t counts) const {
    const double count = (counts >> 2) + kTitleWeight * (counts & 3);
    const double norm = kK1 * (1 - kB + kB * Length(tables.pages[page]) / average_length);
    return idf * count * (kK1 + 1) / (count + norm);
  }

  double Idf(uint32_t word) const {
    const double pages = static_cast<double>(tables.pages.size());
    const double with = tables.page_counts[word];
    return std::log(1 + (pages - with + 0.5) / (with + 0.5));
  }

  // The pages that have `word` among `candidates` (all of its pages when `first`), each with
  // the word's part of its score added.
  void Narrow(uint32_t word, bool first, std::vector<Candidate>* candidates) const {
    const double idf = Idf(word);
    PostingReader reader(tables.Postings(word));
    uint32_t page, counts;
    if (first) {
      candidates->reserve(tables.page_counts[word]);
      while (reader.Next(&page, &counts)) candidates->push_back({page, Score(idf, page, counts)});
      return;
    }
    size_t kept = 0, at = 0;
    while (at < candidates->size() && reader.Next(&page, &counts)) {
      while (at < candidates->size() && (*candidates)[at].page < page) ++at;
      if (at < candidates->size() && (*candidates)[at].page == page) {
        (*candidates)[kept] = (*candidates)[at];
        (*candidates)[kept++].score += Score(idf, page, counts);
        ++at;
      }
    }
    candidates->resize(kept);
  }
};

SearchIndex::SearchIndex() : impl_(std::make_unique<Impl>()) {}
SearchIndex::~SearchIndex() = default;

std::shared_ptr<const SearchIndex> SearchIndex::Build(const reader::Package& package,
                                                      const SearchBuildOptions& options) {
  const SearchTables* previous =
      options.previous != nullptr ? &options.previous->impl_->tables : nullptr;
  SearchBuildStats stats;
  std::unique_ptr<SearchTables> tables = BuildSearchTables(package, options, previous, &stats);
  if (tables == nullptr) return nullptr;
  std::shared_ptr<SearchIndex> index(new SearchIndex());
  Impl& impl = *index->impl_;
  impl.tables = std::move(*tables);
  impl.stats = stats;
  double total = 0;
  for (const IndexedPage& page : impl.tables.pages) total += impl.Length(page);
  if (total > 0) impl.average_length = total / static_cast<double>(impl.tables.pages.size());
  return index;
}

std::vector<SearchHit> SearchIndex::Search(std::string_view query, size_t limit) const {
  const SearchTables& tables = impl_->tables;
  const std::vector<std::string> words = QueryWords(query);
  if (words.empty() || limit == 0) return {};
  std::vector<uint32_t> numbers;
  for (const std::string& word : words) {
    uint32_t number;
    if (!tables.FindWord(word, &number)) return {};
    numbers.push_back(number);
  }
  // The rarest word first: the fewest candidates to narrow down.
  std::sort(numbers.begin(), numbers.end(),
            [&](uint32_t a, uint32_t b) { return tables.page_counts[a] < tables.page_counts[b]; });
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < numbers.size() && (i == 0 || !candidates.empty()); ++i) {
    impl_->Narrow(numbers[i], i == 0, &candidates);
  }
  const auto better = [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.page < b.page;
  };
  const size_t shown = std::min(limit, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + shown, candidates.end(), better);
  std::vector<SearchHit> hits;
  std::string text;
  for (size_t i = 0; i < shown; ++i) {
    const IndexedPage& page = tables.pages[candidates[i].page];
    SearchHit hit;
    hit.local = tables.Name(page);
    hit.title = page.title_size > 0 ? tables.Title(page) : tables.Name(page);
    if (tables.Text(page, &text)) hit.snippet = MakeSnippet(text, words);
    // Texts are UTF-8 as the index writes them; one from a cache file someone altered may not be.
    if (!IsValidUtf8(hit.snippet)) hit.snippet = ReplaceInvalidUtf8(hit.snippet);
    hit.score = candidates[i].score;
    hits.push_back(std::move(hit));
  }
  return hits;
}

size_t SearchIndex::page_count() const { return impl_->tables.pages.size(); }
const SearchBuildStats& SearchIndex::build_stats() const { return impl_->stats; }
size_t SearchIndex::memory_size() const { return impl_->tables.MemorySize(); }

}  // namespace vesk::viewer
