#include "serve/pages.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "serve/url.h"

namespace vesk::serve {

namespace {

// Names are compared over this many bytes at most, so that one 404 costs at most
// entries x 256 x 256 steps whatever the request.
constexpr size_t kComparedBytes = 256;

uint8_t Fold(char c) {
  if (c == '\\') return '/';
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 'a');
  return static_cast<uint8_t>(c);
}

size_t EditDistance(std::string_view a, std::string_view b, std::vector<size_t>* row) {
  a = a.substr(0, kComparedBytes);
  b = b.substr(0, kComparedBytes);
  row->resize(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) (*row)[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = (*row)[0];
    (*row)[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = (*row)[j];
      const size_t cost = Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1;
      (*row)[j] = std::min({above + 1, (*row)[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return (*row)[b.size()];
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
                                           std::string_view name, size_t count) {
  std::vector<std::pair<size_t, size_t>> scored;  // (distance, place in the index)
  scored.reserve(entries.size());
  std::vector<size_t> row;
  for (size_t i = 0; i < entries.size(); ++i) {
    scored.emplace_back(EditDistance(name, entries[i].name, &row), i);
  }
  count = std::min(count, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + count, scored.end());
  std::vector<std::string_view> names;
  for (size_t i = 0; i < count; ++i) names.push_back(entries[scored[i].second].name);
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

}  // namespace vesk::serve
