#include "viewer/search_index.h"

namespace vesk::viewer {

struct SearchIndex::Impl {};
SearchIndex::SearchIndex() : impl_(std::make_unique<Impl>()) {}
SearchIndex::~SearchIndex() = default;
PageText ExtractPageText(std::string_view) { return {}; }
std::shared_ptr<const SearchIndex> SearchIndex::Build(const reader::Package&,
                                                      const SearchBuildOptions&) {
  return std::shared_ptr<const SearchIndex>(new SearchIndex());
}
std::vector<SearchHit> SearchIndex::Search(std::string_view, size_t) const { return {}; }
size_t SearchIndex::page_count() const { return 0; }

}  // namespace vesk::viewer
