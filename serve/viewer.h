// The documentation viewer that vesk serve shows at "/" for a package with a contents or index
// file: the panes' contents (as JSON for the viewer's script) and full-text search over the
// pages, for the package the holder last took. The search index is built on a thread of its
// own after each package is taken; until the first one is ready, searches answer "not ready",
// and after a rebuild they answer from the previous one until the new one is. Nothing here
// knows HTTP's library or the operating system.
#ifndef VESK_SERVE_VIEWER_H_
#define VESK_SERVE_VIEWER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "reader/package.h"
#include "serve/panes_cache.h"
#include "viewer/search_index.h"

namespace vesk::serve {

// The viewer's names under the server's own folder (kLiveFolder): the page's script and style,
// and the JSON that scripts and tests can ask for too.
inline constexpr std::string_view kViewerScriptName = "__vesk/viewer.js";
inline constexpr std::string_view kViewerStyleName = "__vesk/viewer.css";
inline constexpr std::string_view kViewerContentsName = "__vesk/contents.json";
inline constexpr std::string_view kViewerIndexName = "__vesk/index.json";
inline constexpr std::string_view kViewerSearchName = "__vesk/search";

// Results a search gives when the query asks for no number, and at most.
inline constexpr size_t kSearchResults = 20;
inline constexpr size_t kSearchResultsMax = 200;

// A contents or index file on disk, with the folder of the package (as entries are named: ""
// or ending in '/') that its Locals are resolved against.
struct SitemapFile {
  std::string path;
  std::string folder;
};

struct ViewerOptions {
  // From a project: the files its OPTIONS name (a path empty when it names none). Otherwise the
  // package's first entries whose names end in .hhc and .hhk.
  bool from_project = false;
  SitemapFile contents;
  SitemapFile index;
  // Reads a file on disk whole (the project's files, found as vesker finds them).
  std::function<bool(const std::string& path, std::string* bytes, std::string* err)> read_file;
  std::string cache_path;        // the search index's cache; empty for none
  std::string panes_cache_path;  // the panes' (panes_cache.h); empty for none
  int threads = 0;               // for the search index; 0: one per core
  // How long the viewer waits after a rebuild is taken before it reads it (not for the first
  // package): the pages that reload meanwhile get the cores.
  int rebuild_delay_ms = 250;
  std::function<void(const std::string&)> report;  // a line for the server's log
  // Called after the panes changed (on the viewer's thread): open viewers read them again.
  std::function<void()> on_panes;
};

// The panes of one package, as the viewer's script reads them: JSON, gzipped.
struct ViewerPanes {
  bool read = false;   // read from a package at all (not yet while the first one is read)
  bool shown = false;  // a contents or index file was found: "/" opens the viewer
  std::string contents_gzip;
  std::string index_gzip;
  // Validators of the two, gzipped ("-gz" added to the tag when sent so) or not.
  std::string contents_etag = "\"none\"";
  std::string index_etag = "\"none\"";
};

// A pane's JSON for a client that does not take gzip. False when `gzipped` is not whole.
bool GunzipText(std::string_view gzipped, std::string* text);
// Whether an Accept-Encoding value takes gzip: named (or "*") without "q=0".
bool AcceptsGzip(std::string_view accept_encoding);

class DocumentViewer {
 public:
  explicit DocumentViewer(ViewerOptions options);
  ~DocumentViewer();  // ends the index's build under way, if any
  DocumentViewer(const DocumentViewer&) = delete;
  DocumentViewer& operator=(const DocumentViewer&) = delete;

  // A package was taken: its panes (from the disk or the package) and its search index are
  // read in the background, on a thread started by the first Take (so that it takes the signal
  // mask of the thread that calls it); until then, the last ones answer. `panes_now`: the panes
  // are read before Take returns (a package served as it is: "/" is the viewer from the start).
  // From any thread.
  void Take(std::shared_ptr<const reader::Package> package, bool panes_now = false);

  std::shared_ptr<const ViewerPanes> panes() const;
  // {"ready": bool, "current": bool, "results": [{"local", "title", "snippet", "score"}]}
  std::string SearchJson(std::string_view query, size_t limit) const;
  // Contents and index files parsed since the start (not those found unchanged or in the
  // panes' cache).
  int panes_parsed() const { return panes_parsed_; }
  // Blocks until the search index of the package last taken is ready, at most `timeout_ms`.
  bool WaitReady(int timeout_ms) const;

 private:
  enum class Pane { kContents, kIndex };
  void IndexLoop();
  // On the viewer's thread. True when the panes changed.
  bool ReadPanes(const std::shared_ptr<const reader::Package>& package);
  bool ReadPane(const reader::Package& package, Pane which, std::string* gzipped, std::string* etag,
                bool* shown);
  bool ReadSitemap(const reader::Package& package, const SitemapFile& file,
                   std::string_view extension, std::string* bytes, std::string* folder) const;

  const ViewerOptions options_;
  const uint64_t run_;  // names this run of the server in the panes' validators
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::shared_ptr<const ViewerPanes> panes_;
  std::shared_ptr<const reader::Package> to_index_;   // taken and not yet indexed
  std::shared_ptr<const viewer::SearchIndex> index_;  // the last one built
  bool read_before_ = false;       // a package was read: the next ones are rebuilds
  bool index_current_ = false;     // index_ is of the package last taken
  std::mutex panes_reading_;       // held while the panes are read
  uint64_t fingerprints_[2] = {};  // of the files the panes were read from (0: none)
  CachedPane cached_[2];           // the panes as last parsed, or as the cache file had them
  bool cache_read_ = false;
  bool cache_stale_ = false;  // cached_ differs from the file
  std::atomic<int> panes_parsed_{0};
  // The package they were read for: its control block, which no other package can share.
  std::weak_ptr<const reader::Package> panes_of_;
  bool done_ = false;
  std::atomic<bool> cancel_{false};
  std::thread indexer_;  // started by the first Take
};

// The query's words and the number of results asked for, from a request's target
// ("/__vesk/search?q=push+back&limit=5"): '+' and percent-escapes decoded, the limit kept within
// kSearchResultsMax (kSearchResults when absent or not a number).
void ParseSearchTarget(std::string_view target, std::string* query, size_t* limit);

// The viewer's page, opening `topic` (an entry name) on the right; `live`: it follows rebuilds.
std::string ViewerPage(std::string_view topic, bool live);
std::string_view ViewerScript();
std::string_view ViewerStyle();

}  // namespace vesk::serve

#endif  // VESK_SERVE_VIEWER_H_
