// The search index's build: the pages' words counted on threads, then inverted into the tables.
#ifndef VESK_VIEWER_SEARCH_BUILD_H_
#define VESK_VIEWER_SEARCH_BUILD_H_

#include <memory>

#include "reader/package.h"
#include "viewer/search_index.h"
#include "viewer/search_tables.h"

namespace vesk::viewer {

// The tables of `package`'s pages. When the cache file was made from the same package they are
// read from it and no page is read; otherwise the pages whose entries are unchanged since the
// cache or `previous` was made are taken from there, the others read on threads, and the cache
// written. Null when cancelled.
std::unique_ptr<SearchTables> BuildSearchTables(const reader::Package& package,
                                                const SearchBuildOptions& options,
                                                const SearchTables* previous,
                                                SearchBuildStats* stats);

}  // namespace vesk::viewer

#endif  // VESK_VIEWER_SEARCH_BUILD_H_
