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

// What one search of the nearest names may cost, in steps (a step is a few nanoseconds): well
// under a millisecond, whatever the package and the request. An ordinary package of a few
// thousand entries is searched whole within it.
constexpr size_t kNearestStepBudget = size_t{1} << 18;

// The names of up to `count` entries nearest to `name` (edit distance over the names as the
// reader matches them: either separator, either case), nearest first, index order among equals.
// It runs on the server's event loop, so its work is bounded: names are compared over at most
// 128 bytes (a longer one by its first and last 64), only an entry that could be nearer than
// the last of those kept is compared at all, and only as far as it still could; each entry
// looked at and each cell of a comparison is a step, and past `step_budget` the search ends
// with the nearest found until then. `steps`, when given, receives the steps taken.
std::vector<std::string_view> NearestNames(const std::vector<reader::Entry>& entries,
                                           std::string_view name, size_t count,
                                           size_t step_budget = kNearestStepBudget,
                                           size_t* steps = nullptr);

// 404: names the path asked for and links the nearest names (what the author likely meant).
std::string NotFoundPage(std::string_view path, const std::vector<std::string_view>& nearest);
// 400 and the other errors: the status line's words and the reason.
std::string ErrorPage(int status, std::string_view title, std::string_view detail);
// 503 while the author's loop has no complete build yet: the first build is under way, or it
// failed with `failures` (a line each), ended at the FILES line `failed_line` (may be empty),
// which is emphasised. The element of id "__vesk_waiting" tells the live script to load the
// page again after the next complete build.
std::string WaitingPage(bool failed, const std::vector<std::string>& failures,
                        std::string_view failed_line);

}  // namespace vesk::serve

#endif  // VESK_SERVE_PAGES_H_
