/*
 * Supports conditional and partial requests: one function builds an entry's quoted tag, another
 * looks for such a tag in an If-None-Match list, and the last turns parsed ranges into inclusive
 * byte offsets.
 */
#include "http_etag.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace vesk::serve {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string EntryETag(const reader::Entry& entry, std::string_view package_tag) {
  char tag[64];
  // This part takes at most 42 characters, so it fits in `tag`; the package's tag, of any length,
  // is added outside the buffer.
  std::snprintf(tag, sizeof tag, "\"%" PRIu32 "-%08" PRIx32 "-%" PRIu64 "-", entry.number,
                entry.checksum, entry.size);
  return tag + std::string(package_tag) + "\"";
}

bool IfNoneMatchMatches(std::string_view if_none_match, std::string_view etag) {
  size_t start = 0;
  while (start <= if_none_match.size()) {
    size_t end = if_none_match.find(',', start);
    if (end == std::string_view::npos) end = if_none_match.size();
    std::string_view tag = Trim(if_none_match.substr(start, end - start));
    if (tag == "*") return true;
    // If-None-Match compares weakly: W/"x" matches "x".
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    if (tag == etag) return true;
    start = end + 1;
  }
  return false;
}

// `first` and `last` are set only with kPart. A negative side is an absent one: for size 1000,
// (-1, 300) gives 700 to 999 and (900, -1) gives 900 to 999.
RangeAnswer ResolveRange(const std::vector<std::pair<int64_t, int64_t>>& ranges, uint64_t size,
                         uint64_t* first, uint64_t* last) {
  if (ranges.size() != 1) return RangeAnswer::kWhole;
  const auto [from, to] = ranges[0];
  if (from < 0 && to < 0) return RangeAnswer::kWhole;
  if (from < 0) {  // the last `to` bytes
    if (to == 0 || size == 0) return RangeAnswer::kUnsatisfiable;
    *first = size - std::min<uint64_t>(static_cast<uint64_t>(to), size);
    *last = size - 1;
    return RangeAnswer::kPart;
  }
  // Also catches size 0, so size - 1 below cannot wrap.
  if (static_cast<uint64_t>(from) >= size) return RangeAnswer::kUnsatisfiable;
  if (to >= 0 && to < from) return RangeAnswer::kWhole;  // invalid: ignored, as the RFC says
  *first = static_cast<uint64_t>(from);
  *last = to < 0 ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(to), size - 1);
  return RangeAnswer::kPart;
}

}  // namespace vesk::serve
