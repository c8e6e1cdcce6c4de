#include "serve/viewer.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "reader/names.h"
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

// The panes are written as text rather than built as JSON values: a large manual's index
// (130,000 keywords) as values would take several times its text's memory.
void AppendString(std::string* out, const std::string& text) { *out += Dump(Json(text)); }

void AppendList(std::string* out, const std::vector<std::string>& items) {
  *out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) *out += ',';
    AppendString(out, items[i]);
  }
  *out += ']';
}

// Depth is bounded by the sitemap reader (kMaxSitemapDepth), so recursion here is too.
void AppendContents(std::string* out, const std::vector<viewer::ContentsNode>& nodes) {
  *out += '[';
  for (size_t i = 0; i < nodes.size(); ++i) {
    *out += i > 0 ? ",{\"name\":" : "{\"name\":";
    AppendString(out, nodes[i].name);
    *out += ",\"local\":";
    AppendString(out, nodes[i].local);
    *out += ",\"children\":";
    AppendContents(out, nodes[i].children);
    *out += '}';
  }
  *out += ']';
}

std::string IndexText(const std::vector<viewer::IndexKeyword>& keywords) {
  std::string out = "[";
  for (size_t i = 0; i < keywords.size(); ++i) {
    const viewer::IndexKeyword& keyword = keywords[i];
    out += i > 0 ? ",{\"keyword\":" : "{\"keyword\":";
    AppendString(&out, keyword.keyword);
    out += ",\"depth\":" + std::to_string(keyword.depth) + ",\"locals\":";
    AppendList(&out, keyword.locals);
    out += ",\"names\":";
    AppendList(&out, keyword.names);
    out += ",\"see_also\":";
    AppendList(&out, keyword.see_also);
    out += '}';
  }
  return out + "]";
}

// The panes are kept gzipped, as browsers take them: a large manual's are tens of MB of text
// that compress tenfold. Level 1: they are made again after each build that changed a file.
std::string Gzip(std::string_view text) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return status == Z_STREAM_END ? out : std::string();
}

// A hash of a file's bytes, to tell whether a rebuild changed it.
uint64_t Fingerprint(std::string_view bytes) {
  const uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  return (static_cast<uint64_t>(bytes.size()) << 32 ^ crc) | 1;  // never 0, which is "none"
}

// `extension` in lower case.
bool EndsWithFolded(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    const auto c = static_cast<uint8_t>(name[name.size() - extension.size() + i]);
    if (reader::FoldNameByte(c) != static_cast<uint8_t>(extension[i])) return false;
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
    : options_(std::move(options)),
      run_(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())),
      panes_([] {
        auto panes = std::make_shared<ViewerPanes>();
        panes->contents_gzip = panes->index_gzip = Gzip("[]");
        return panes;
      }()) {}

DocumentViewer::~DocumentViewer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    cancel_ = true;
  }
  changed_.notify_all();
  if (indexer_.joinable()) indexer_.join();
}

void DocumentViewer::Take(std::shared_ptr<const reader::Package> package, bool panes_now) {
  if (panes_now) ReadPanes(package);
  {
    std::lock_guard<std::mutex> lock(mutex_);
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

// One package at a time, always the one last taken: its panes first (the contents and index
// files read again, and parsed again when they changed), then its search index. A build cut
// short by a newer package leaves what it read to be read again, while the last index built
// goes on answering.
void DocumentViewer::IndexLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return done_ || to_index_ != nullptr; });
    if (done_) return;
    // After a rebuild, the pages reloading in the browser have the cores first; a burst of
    // builds is read once, after its last.
    while (read_before_ && options_.rebuild_delay_ms > 0) {
      std::shared_ptr<const reader::Package> waiting = to_index_;
      changed_.wait_for(lock, std::chrono::milliseconds(options_.rebuild_delay_ms),
                        [&] { return done_ || to_index_ != waiting; });
      if (done_) return;
      if (to_index_ == waiting) break;
    }
    const std::shared_ptr<const reader::Package> package = std::move(to_index_);
    to_index_ = nullptr;
    read_before_ = true;
    lock.unlock();
    if (ReadPanes(package) && options_.on_panes) options_.on_panes();
    lock.lock();
    if (to_index_ != nullptr) continue;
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

// A pane's gzipped JSON from its file: kept as it was when the file did not change.
bool DocumentViewer::ReadPane(const reader::Package& package, Pane which, std::string* gzipped,
                              std::string* etag, bool* shown) {
  const bool contents = which == Pane::kContents;
  std::string bytes;
  std::string folder;
  uint64_t fingerprint = 0;
  if (ReadSitemap(package, contents ? options_.contents : options_.index,
                  contents ? ".hhc" : ".hhk", &bytes, &folder)) {
    fingerprint = (Fingerprint(bytes) * 31 + Fingerprint(folder)) | 1;
  }
  // A validator of the pane's JSON in this run of the server (another may read the file
  // otherwise).
  char tag[48];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(run_),
                static_cast<unsigned long long>(fingerprint));
  *etag = tag;
  const bool same = fingerprint == fingerprints_[static_cast<int>(which)];
  fingerprints_[static_cast<int>(which)] = fingerprint;
  CachedPane& cached = cached_[static_cast<int>(which)];
  if (fingerprint == 0) {
    *gzipped = Gzip("[]");  // the cache keeps the last file's: it may come back
    return !same;
  }
  *shown = true;
  if (same) return false;
  if (fingerprint == cached.fingerprint) {
    *gzipped = cached.gzipped;
    return true;
  }
  ++panes_parsed_;
  std::string err;
  std::string text = "[]";
  if (contents) {
    std::vector<viewer::ContentsNode> nodes;
    if (viewer::ParseContents(bytes, folder, &nodes, &err)) {
      text.clear();
      AppendContents(&text, nodes);
    }
  } else {
    std::vector<viewer::IndexKeyword> keywords;
    if (viewer::ParseIndex(bytes, folder, &keywords, &err)) text = IndexText(keywords);
  }
  if (!err.empty() && options_.report) {
    options_.report(std::string("viewer: the ") + (contents ? "contents" : "index") +
                    " file: " + err);
  }
  *gzipped = Gzip(text);
  cached = {fingerprint, *gzipped};
  cache_stale_ = true;
  return true;
}

bool DocumentViewer::ReadPanes(const std::shared_ptr<const reader::Package>& taken) {
  std::lock_guard<std::mutex> reading(panes_reading_);
  if (!panes_of_.owner_before(taken) && !taken.owner_before(panes_of_)) return false;
  panes_of_ = taken;
  const reader::Package& package = *taken;
  if (!cache_read_ && !options_.panes_cache_path.empty()) {
    ReadPanesCache(options_.panes_cache_path, cached_);
  }
  cache_read_ = true;
  std::shared_ptr<const ViewerPanes> before = panes();
  auto panes = std::make_shared<ViewerPanes>(*before);
  panes->read = true;
  panes->shown = false;
  const bool contents = ReadPane(package, Pane::kContents, &panes->contents_gzip,
                                 &panes->contents_etag, &panes->shown);
  const bool index =
      ReadPane(package, Pane::kIndex, &panes->index_gzip, &panes->index_etag, &panes->shown);
  if (cache_stale_ && !options_.panes_cache_path.empty()) {
    std::string err;
    if (!WritePanesCache(options_.panes_cache_path, cached_, &err) && options_.report) {
      options_.report("viewer: cannot keep the panes: " + err);
    }
  }
  cache_stale_ = false;
  if (!contents && !index && panes->shown == before->shown && before->read) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  panes_ = std::move(panes);
  return true;
}

bool AcceptsGzip(std::string_view accept) {
  while (!accept.empty()) {
    const size_t comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    std::string folded;
    for (const char c : item) {
      if (c != ' ' && c != '\t') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    const size_t semicolon = folded.find(';');
    const std::string coding = folded.substr(0, semicolon);
    if (coding != "gzip" && coding != "*") continue;
    if (semicolon == std::string::npos) return true;
    const std::string params = folded.substr(semicolon);
    const size_t q = params.find(";q=");
    if (q == std::string::npos) return true;
    const std::string value = params.substr(q + 3);
    return value.find_first_not_of("0.") != std::string::npos;  // "q=0", "q=0.0" refuse it
  }
  return false;
}

bool GunzipText(std::string_view gzipped, std::string* text) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzipped.data()));
  z.avail_in = static_cast<uInt>(gzipped.size());
  text->clear();
  char chunk[1 << 16];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    text->append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

}  // namespace vesk::serve
