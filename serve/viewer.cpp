#include "serve/viewer.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "serve/pages.h"
#include "serve/url.h"
#include "viewer/sitemap.h"

namespace vesk::serve {
namespace {

using Json = nlohmann::json;

// Names are UTF-8 from the sitemap reader and the index; a stray byte becomes U+FFFD rather than
// ending the answer.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Depth is bounded by the sitemap reader (kMaxSitemapDepth), so recursion here is too.
Json ContentsJson(const std::vector<viewer::ContentsNode>& nodes) {
  Json list = Json::array();
  for (const viewer::ContentsNode& node : nodes) {
    list.push_back(
        {{"name", node.name}, {"local", node.local}, {"children", ContentsJson(node.children)}});
  }
  return list;
}

Json IndexJson(const std::vector<viewer::IndexKeyword>& keywords) {
  Json list = Json::array();
  for (const viewer::IndexKeyword& keyword : keywords) {
    list.push_back({{"keyword", keyword.keyword},
                    {"depth", keyword.depth},
                    {"locals", keyword.locals},
                    {"names", keyword.names},
                    {"see_also", keyword.see_also}});
  }
  return list;
}

bool EndsWithFolded(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = name[name.size() - extension.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// The entry's folder as Locals are resolved against it: "" or ending in '/'.
std::string FolderOf(std::string_view name) {
  std::string folder(name);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  const size_t slash = folder.rfind('/');
  folder.resize(slash == std::string::npos ? 0 : slash + 1);
  return folder;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query string's value: '+' is a space, "%XY" a byte; a malformed escape stays as written.
std::string FormDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string_view ViewerPageTemplate();  // serve/viewer_files/viewer.html, embedded

std::string ViewerPage(std::string_view topic, bool live) {
  std::string page(ViewerPageTemplate());
  const auto put = [&page](std::string_view mark, const std::string& text) {
    const size_t at = page.find(mark);
    if (at != std::string::npos) page.replace(at, mark.size(), text);
  };
  put("@TOPIC@", HtmlEscape(EntryUrlPath(topic)));
  put("@LIVE@", live ? "1" : "0");
  return page;
}

void ParseSearchTarget(std::string_view target, std::string* query, size_t* limit) {
  query->clear();
  *limit = kSearchResults;
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return;
  std::string_view rest = target.substr(question + 1);
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t equals = pair.find('=');
    const std::string key = FormDecode(pair.substr(0, equals));
    const std::string value =
        equals == std::string_view::npos ? std::string() : FormDecode(pair.substr(equals + 1));
    if (key == "q") {
      *query = value;
    } else if (key == "limit") {
      size_t number = 0;
      bool digits = !value.empty() && value.size() <= 6;
      for (const char c : value) {
        if (c < '0' || c > '9') digits = false;
        if (digits) number = number * 10 + static_cast<size_t>(c - '0');
      }
      if (digits) *limit = std::min(std::max<size_t>(number, 1), kSearchResultsMax);
    }
  }
}

DocumentViewer::DocumentViewer(ViewerOptions options)
    : options_(std::move(options)), panes_(std::make_shared<ViewerPanes>()) {}

DocumentViewer::~DocumentViewer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    cancel_ = true;
  }
  changed_.notify_all();
  if (indexer_.joinable()) indexer_.join();
}

void DocumentViewer::Take(std::shared_ptr<const reader::Package> package) {
  auto panes = std::make_shared<const ViewerPanes>(ReadPanes(*package));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    panes_ = std::move(panes);
    to_index_ = std::move(package);
    index_current_ = false;
    cancel_ = true;  // the build under way is of a package no longer served
    if (!indexer_.joinable()) indexer_ = std::thread([this] { IndexLoop(); });
  }
  changed_.notify_all();
}

std::shared_ptr<const ViewerPanes> DocumentViewer::panes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return panes_;
}

// One build at a time, always of the package last taken; a build cut short by a newer package
// leaves what it read to be read again, while the last index built goes on answering.
void DocumentViewer::IndexLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return done_ || to_index_ != nullptr; });
    if (done_) return;
    const std::shared_ptr<const reader::Package> package = std::move(to_index_);
    to_index_ = nullptr;
    cancel_ = false;
    viewer::SearchBuildOptions build;
    build.cache_path = options_.cache_path;
    build.threads = options_.threads;
    build.cancel = &cancel_;
    build.report = options_.report;
    build.previous = index_;
    lock.unlock();
    std::shared_ptr<const viewer::SearchIndex> built = viewer::SearchIndex::Build(*package, build);
    lock.lock();
    if (built == nullptr) continue;
    index_ = std::move(built);
    index_current_ = to_index_ == nullptr;
    changed_.notify_all();
  }
}

bool DocumentViewer::WaitReady(int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return index_current_; });
}

std::string DocumentViewer::SearchJson(std::string_view query, size_t limit) const {
  std::shared_ptr<const viewer::SearchIndex> index;
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = index_;
    current = index_current_;
  }
  // "current": false while the pages of a rebuilt package are indexed (the answer is from the
  // package before it).
  Json answer = {{"ready", index != nullptr}, {"current", current}, {"results", Json::array()}};
  if (index == nullptr) return Dump(answer);
  for (const viewer::SearchHit& hit : index->Search(query, limit)) {
    answer["results"].push_back({{"local", hit.local},
                                 {"title", hit.title},
                                 {"snippet", hit.snippet},
                                 {"score", hit.score}});
  }
  return Dump(answer);
}

bool DocumentViewer::ReadSitemap(const reader::Package& package, const SitemapFile& file,
                                 std::string_view extension, std::string* bytes,
                                 std::string* folder) const {
  std::string err;
  if (options_.from_project) {
    if (file.path.empty()) return false;
    *folder = file.folder;
    if (options_.read_file(file.path, bytes, &err)) return true;
    if (options_.report) options_.report("viewer: " + err);
    return false;
  }
  for (const reader::Entry& entry : package.entries()) {
    if (!EndsWithFolded(entry.name, extension)) continue;
    *folder = FolderOf(entry.name);
    if (entry.size <= viewer::kMaxSitemapBytes && package.ReadEntry(entry, bytes, &err)) {
      return true;
    }
    if (options_.report) {
      options_.report("viewer: " + (err.empty() ? std::string(entry.name) + ": too large" : err));
    }
    return false;
  }
  return false;
}

ViewerPanes DocumentViewer::ReadPanes(const reader::Package& package) const {
  ViewerPanes panes;
  std::string bytes;
  std::string folder;
  std::string err;
  if (ReadSitemap(package, options_.contents, ".hhc", &bytes, &folder)) {
    std::vector<viewer::ContentsNode> contents;
    if (viewer::ParseContents(bytes, folder, &contents, &err)) {
      panes.shown = true;
      panes.contents_json = Dump(ContentsJson(contents));
    } else if (options_.report) {
      options_.report("viewer: the contents file: " + err);
    }
  }
  if (ReadSitemap(package, options_.index, ".hhk", &bytes, &folder)) {
    std::vector<viewer::IndexKeyword> index;
    if (viewer::ParseIndex(bytes, folder, &index, &err)) {
      panes.shown = true;
      panes.index_json = Dump(IndexJson(index));
    } else if (options_.report) {
      options_.report("viewer: the index file: " + err);
    }
  }
  return panes;
}

}  // namespace vesk::serve
