// The small HTML pages the server answers with when it has no entry to give.
#ifndef VESK_SERVE_PAGES_H_
#define VESK_SERVE_PAGES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "reader/package.h"

namespace vesk::serve {

// '&', '<', '>', '"' and '\'' as character references; every other byte as it is.
std::string HtmlEscape(std::string_view text);

// The names of up to `count` entries nearest to `name` (edit distance over the names as the
// reader matches them: either separator, either case), nearest first, index order among equals.
std::vector<std::string_view> NearestNames(const std::vector<reader::Entry>& entries,
                                           std::string_view name, size_t count);

// 404: names the path asked for and links the nearest names (what the author likely meant).
std::string NotFoundPage(std::string_view path, const std::vector<std::string_view>& nearest);
// 400 and the other errors: the status line's words and the reason.
std::string ErrorPage(int status, std::string_view title, std::string_view detail);

}  // namespace vesk::serve

#endif  // VESK_SERVE_PAGES_H_
