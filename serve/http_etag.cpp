#include "serve/http_etag.h"

#include <algorithm>
#include <charconv>

namespace vesk::serve {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A run of decimal digits, as a bound of a range; -1 for none, false when it is not a number
// or does not fit.
bool ParseBound(std::string_view digits, int64_t* bound) {
  *bound = -1;
  if (digits.empty()) return true;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, *bound);
  return error == std::errc() && stop == end && digits.front() != '-' && digits.front() != '+';
}

// Calls `each` with every item of a comma-separated header value, trimmed; empty items are
// skipped ("a, , b" and a trailing comma are allowed). False as soon as `each` returns false.
template <typename Each>
bool ForEachListItem(std::string_view list, Each each) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = Trim(list.substr(start, end - start));
    start = end + 1;
    if (!item.empty() && !each(item)) return false;
  }
  return true;
}

}  // namespace

std::string EntryETag(const reader::Entry& entry, std::string_view package_tag) {
  // Formatted by hand: it is made for every answer. Room for '"', 10 digits, '-', 8, '-', 20
  // and '-', with a byte to spare after each number.
  char tag[64];
  char* const end = tag + sizeof tag - 1;
  char* at = tag;
  *at++ = '"';
  at = std::to_chars(at, end, entry.number).ptr;
  *at++ = '-';
  char hex[8];
  const char* hex_end = std::to_chars(hex, hex + sizeof hex, entry.checksum, 16).ptr;
  at = std::fill_n(at, 8 - (hex_end - hex), '0');
  at = std::copy(static_cast<const char*>(hex), hex_end, at);
  *at++ = '-';
  at = std::to_chars(at, end, entry.size).ptr;
  *at++ = '-';
  std::string out;
  out.reserve(static_cast<size_t>(at - tag) + package_tag.size() + 1);
  out.append(tag, at);
  out.append(package_tag);
  out += '"';
  return out;
}

bool IfNoneMatchMatches(std::string_view if_none_match, std::string_view etag) {
  const bool none = ForEachListItem(if_none_match, [etag](std::string_view tag) {
    if (tag == "*") return false;
    // If-None-Match compares weakly: W/"x" matches "x".
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    return tag != etag;
  });
  return !none;
}

std::vector<std::pair<int64_t, int64_t>> ParseRanges(std::string_view range) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  range = Trim(range);
  if (range.substr(0, 6) != "bytes=") return ranges;
  range.remove_prefix(6);
  const bool read = ForEachListItem(range, [&ranges](std::string_view one) {
    const size_t dash = one.find('-');
    int64_t first = -1;
    int64_t last = -1;
    if (dash == std::string_view::npos || !ParseBound(one.substr(0, dash), &first) ||
        !ParseBound(one.substr(dash + 1), &last) || (first < 0 && last < 0)) {
      return false;
    }
    ranges.emplace_back(first, last);
    return true;
  });
  if (!read) ranges.clear();
  return ranges;
}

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
  if (static_cast<uint64_t>(from) >= size) return RangeAnswer::kUnsatisfiable;
  if (to >= 0 && to < from) return RangeAnswer::kWhole;  // invalid: ignored, as the RFC says
  *first = static_cast<uint64_t>(from);
  *last = to < 0 ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(to), size - 1);
  return RangeAnswer::kPart;
}

}  // namespace vesk::serve
