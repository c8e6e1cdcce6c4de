#include "serve/pages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "serve/url.h"

namespace vesk::serve {

namespace {

// Names longer than this are compared by their first and last kComparedBytes / 2 bytes (the
// top folder and the file's name): one comparison costs at most kComparedBytes^2 steps.
constexpr size_t kComparedBytes = 128;

constexpr std::array<uint8_t, 256> kFold = [] {
  std::array<uint8_t, 256> fold{};
  for (size_t c = 0; c < 256; ++c) fold[c] = static_cast<uint8_t>(c);
  for (size_t c = 'A'; c <= 'Z'; ++c) fold[c] = static_cast<uint8_t>(c - 'A' + 'a');
  fold['\\'] = '/';
  return fold;
}();

size_t ComparedSize(std::string_view name) { return std::min(name.size(), kComparedBytes); }

// The compared bytes of `name`, folded as the reader matches names (either separator, either
// case), into `out`, which has room for kComparedBytes.
void Fold(std::string_view name, uint8_t* out) {
  constexpr size_t kHalf = kComparedBytes / 2;
  if (name.size() > kComparedBytes) {
    for (size_t i = 0; i < kHalf; ++i) out[i] = kFold[static_cast<uint8_t>(name[i])];
    name.remove_prefix(name.size() - kHalf);
    out += kHalf;
  }
  for (size_t i = 0; i < name.size(); ++i) out[i] = kFold[static_cast<uint8_t>(name[i])];
}

// The edit distance of a[0, m) and b[0, n) when it is at most `limit`, else limit + 1. Only
// cells that can still lead to a distance within the limit are computed: those of the
// diagonals k = j - i with |k| + |(n - m) - k| <= limit (a band of at most limit + 1
// diagonals, from the start's to the end's), and the comparison ends at the first row whose
// cells all lie beyond it (a cell's value plus its diagonal's distance to the end's). Each
// cell is a step, added to `steps`; when the next row would take them past `budget`, the
// comparison ends there, unfinished: nullopt.
std::optional<size_t> BoundedDistance(const uint8_t* a, size_t m, const uint8_t* b, size_t n,
                                      size_t limit, size_t budget, size_t* steps,
                                      std::vector<size_t>* rows) {
  const ptrdiff_t d = static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(m);
  const size_t gap = static_cast<size_t>(d < 0 ? -d : d);
  if (gap > limit) return limit + 1;
  const size_t over = limit + 1;  // any value beyond the limit
  const ptrdiff_t slack = static_cast<ptrdiff_t>((limit - gap) / 2);
  const ptrdiff_t k_low = std::min<ptrdiff_t>(0, d) - slack;
  const ptrdiff_t k_high = std::max<ptrdiff_t>(0, d) + slack;
  // Two rows; of each, only the band and the cells beside it are ever read.
  if (rows->size() < 2 * (n + 1)) rows->resize(2 * (n + 1));
  size_t* previous = rows->data();
  size_t* current = previous + (n + 1);
  // Row 0: D[0][j] = j.
  const size_t top = std::min<size_t>(n, static_cast<size_t>(k_high));
  if (*steps + (top + 1) > budget) return std::nullopt;
  *steps += top + 1;
  for (size_t j = 0; j <= top; ++j) previous[j] = j;
  if (top < n) previous[top + 1] = over;
  for (size_t i = 1; i <= m; ++i) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(i);
    const size_t low = static_cast<size_t>(std::max<ptrdiff_t>(0, row + k_low));
    const size_t high =
        static_cast<size_t>(std::min<ptrdiff_t>(static_cast<ptrdiff_t>(n), row + k_high));
    if (low > high) return over;
    if (*steps + (high - low + 1) > budget) return std::nullopt;
    *steps += high - low + 1;
    // Cells left of the band read as beyond the limit; the one right of it too, for the next
    // row (whose band reaches one further).
    if (low > 0) current[low - 1] = over;
    size_t best = over;  // the row's least lower bound of the whole distance
    size_t j = low;
    if (j == 0) {
      current[0] = i;
      best = std::min(best, i + static_cast<size_t>(std::abs(d + row)));
      j = 1;
    }
    const uint8_t ai = a[i - 1];
    for (; j <= high; ++j) {
      const size_t cost = ai == b[j - 1] ? 0 : 1;
      const size_t cell =
          std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost, over});
      current[j] = cell;
      const ptrdiff_t k = static_cast<ptrdiff_t>(j) - row;
      best = std::min(best, cell + static_cast<size_t>(std::abs(d - k)));
    }
    if (high < n) current[high + 1] = over;
    if (best > limit) return over;
    std::swap(previous, current);
  }
  return std::min(previous[n], over);
}

std::string Page(std::string_view title, std::string_view body) {
  std::string page = "<!DOCTYPE html>\n<html><head><title>";
  page += title;
  page += "</title></head>\n<body>\n<h1>";
  page += title;
  page += "</h1>\n";
  page += body;
  page += "</body></html>\n";
  return page;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string_view> NearestNames(const std::vector<reader::Entry>& entries,
                                           std::string_view name, size_t count, size_t step_budget,
                                           size_t* steps_out) {
  count = std::min(count, entries.size());
  std::vector<std::pair<size_t, size_t>> nearest;  // (distance, place in the index), in order
  nearest.reserve(count + 1);
  uint8_t asked[kComparedBytes];
  uint8_t other[kComparedBytes];
  const size_t m = ComparedSize(name);
  Fold(name, asked);
  std::vector<size_t> rows(2 * (kComparedBytes + 1));
  size_t steps = 0;
  for (size_t i = 0; i < entries.size() && count > 0; ++i) {
    if (steps + 1 > step_budget) break;
    ++steps;
    // Only a name nearer than the last of those kept can take a place: one as near comes later
    // in the index.
    size_t limit = kComparedBytes;
    if (nearest.size() == count) {
      if (nearest.back().first == 0) break;  // none can be nearer
      limit = nearest.back().first - 1;
    }
    const std::string_view candidate = entries[i].name;
    const size_t n = ComparedSize(candidate);
    if ((m > n ? m - n : n - m) > limit) continue;  // the distance is at least that
    Fold(candidate, other);
    const std::optional<size_t> distance =
        BoundedDistance(asked, m, other, n, limit, step_budget, &steps, &rows);
    if (!distance) break;  // out of steps: the nearest found until now
    if (*distance > limit) continue;
    const std::pair<size_t, size_t> scored(*distance, i);
    nearest.insert(std::upper_bound(nearest.begin(), nearest.end(), scored), scored);
    if (nearest.size() > count) nearest.pop_back();
  }
  if (steps_out != nullptr) *steps_out = steps;
  std::vector<std::string_view> names;
  for (const auto& [distance, place] : nearest) names.push_back(entries[place].name);
  return names;
}

std::string NotFoundPage(std::string_view path, const std::vector<std::string_view>& nearest) {
  std::string body = "<p>The package has no entry <code>" + HtmlEscape(path) + "</code>.</p>\n";
  if (!nearest.empty()) {
    body += "<p>Nearest names in the package:</p>\n<ul>\n";
    for (const std::string_view name : nearest) {
      body += "<li><a href=\"" + HtmlEscape(EntryUrlPath(name)) + "\">" + HtmlEscape(name) +
              "</a></li>\n";
    }
    body += "</ul>\n";
  }
  return Page("404 Not Found", body);
}

std::string ErrorPage(int status, std::string_view title, std::string_view detail) {
  const std::string heading = std::to_string(status) + " " + HtmlEscape(title);
  return Page(heading, "<p>" + HtmlEscape(detail) + "</p>\n");
}

std::string WaitingPage(bool failed, const std::vector<std::string>& failures,
                        std::string_view failed_line) {
  std::string body = "<div id=\"__vesk_waiting\">\n";
  if (!failed) {
    body += "<p>The first build is under way; this page turns into the site once it is done.</p>\n";
    return Page("503 No Build Yet", body + "</div>\n");
  }
  body += "<p>The build failed; this page turns into the site after the next complete build.</p>\n";
  if (!failed_line.empty()) {
    body += "<p>The build stopped at the FILES line <mark><b>" + HtmlEscape(failed_line) +
            "</b></mark>.</p>\n";
  }
  body += "<pre>";
  for (const std::string& line : failures) body += HtmlEscape(line) + "\n";
  body += "</pre>\n</div>\n";
  return Page("503 No Build Yet", body);
}

}  // namespace vesk::serve
