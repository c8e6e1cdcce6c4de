// Validators and byte ranges of entry responses.
#ifndef VESK_SERVE_HTTP_ETAG_H_
#define VESK_SERVE_HTTP_ETAG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/package.h"

namespace vesk::serve {

// A strong validator from the entry's place in the index, its checksum, its size and the tag
// of the package it is in (HeldPackage): "\"3-1a2b3c4d-1532-<tag>\"".
std::string EntryETag(const reader::Entry& entry, std::string_view package_tag);

// True when an If-None-Match value ("*", or a list of tags, weak or strong) names `etag`.
bool IfNoneMatchMatches(std::string_view if_none_match, std::string_view etag);

enum class RangeAnswer {
  kWhole,          // no range, or more than one: the whole entry, 200
  kPart,           // one satisfiable range: `first`..`last` (inclusive), 206
  kUnsatisfiable,  // one range wholly past the end: 416
};

// The ranges of a Range header ("bytes=0-99, 500-, -20"): pairs of (first, last), -1 where the
// header left a bound out. Empty for a header that is not a byte-range set, which asks for the
// whole entry, as a header the server ignores.
std::vector<std::pair<int64_t, int64_t>> ParseRanges(std::string_view range);

// Decides about the ranges parsed from a Range header: pairs of (first, last), -1 where the
// header left a bound out ("bytes=500-" is (500, -1), "bytes=-500" is (-1, 500)).
RangeAnswer ResolveRange(const std::vector<std::pair<int64_t, int64_t>>& ranges, uint64_t size,
                         uint64_t* first, uint64_t* last);

}  // namespace vesk::serve

#endif  // VESK_SERVE_HTTP_ETAG_H_
