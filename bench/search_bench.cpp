// The viewer's full-text search on a real package, beside SQLite's FTS5 on the same texts:
//
//   vesk_search_bench PACKAGE [--work DIR] [--threads N] [--limit N] [--queries N]
//
// Each measure runs in a process of its own (forked before anything is read), so that each
// peak RSS is that of a server doing only that:
//   build    the index from nothing, writing its cache; then a rebuild that takes every page
//            from the index just built (`previous`); the queries
//   load     the index from the cache file written by `build`; the queries again
//   text     every page's text on one thread: our scanner against Gumbo's parse, the reason
//            the index has a scanner of its own
//   fts5     the same pages' title and text put in an FTS5 table (tokenchars '_' so that words
//            are cut as ours are), its size, and the same queries with bm25() and snippet()
// The queries are drawn from the pages' own words, the same on every run: 1 to 3 words that
// stand together in a page, so that most find something.
//
// The cache and the database go to DIR (by default the package's folder).
#include <gumbo.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "reader/package.h"
#include "viewer/page_text.h"
#include "viewer/search_index.h"
#include "viewer/words.h"

namespace {

using vesk::reader::Package;
using vesk::viewer::SearchIndex;

// `package` and `work` are filled in by ParseArguments. A thread count of 0 goes to the index
// build as it is, and main then prints the number of processors online.
struct Options {
  std::string package;
  std::string work;
  int threads = 0;
  size_t limit = 50;
  size_t queries = 200;
};

// What a measure found, by name, as the child hands it to the parent.
using Figures = std::map<std::string, double>;

// The steady clock does not jump when the system time is set, so a difference is never negative.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Peak and current resident set, in MiB, from the kernel's own account of this process.
void AddMemory(const std::string& prefix, Figures* figures) {
  // Where this file does not exist no figure is added, and main prints 0 for it.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    long kib = 0;
    // The blank in the format also matches the tab the kernel writes. VmHWM is the highest value
    // since the process started and does not fall when memory is freed, so where AddMemory is
    // called decides what the peak includes.
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kib) == 1) {
      (*figures)[prefix + "_peak_rss_mb"] = kib / 1024.0;
    } else if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &kib) == 1) {
      (*figures)[prefix + "_rss_mb"] = kib / 1024.0;
    }
  }
}

bool IsPage(std::string_view name) {
  std::string lower(name);
  // The cast to unsigned char is needed: tolower is undefined for the negative values that bytes
  // above 127 have where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.size() > 4 && (lower.ends_with(".htm") || lower.ends_with(".html"));
}

// The pointers lead into the package's own entries, so the package must outlive the result. The
// order is that of the package.
std::vector<const vesk::reader::Entry*> Pages(const Package& package) {
  std::vector<const vesk::reader::Entry*> pages;
  for (const auto& entry : package.entries()) {
    if (IsPage(entry.name)) pages.push_back(&entry);
  }
  return pages;
}

// Never returns null. In a child of InChild the exit status of 1 also tells the parent that the
// measure failed.
std::unique_ptr<Package> OpenOrDie(const std::string& path) {
  std::string err;
  auto package = Package::Open(path, &err);
  if (package == nullptr) {
    std::fprintf(stderr, "vesk_search_bench: %s: %s\n", path.c_str(), err.c_str());
    std::exit(1);
  }
  return package;
}

// xorshift64*: the same queries on every machine and every run.
class Random {
 public:
  // A state of 0 would stay 0 for good, but shifts and XORs of this kind never lead there from
  // another value. Each new Random begins at the same state, so each gives the same sequence.
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Du;
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15u;
};

// The measures call this in separate processes with the same package and count. They get the same
// queries, which is what makes their times and hit counts comparable.
std::vector<std::string> MakeQueries(const Package& package, size_t count) {
  const auto pages = Pages(package);
  Random random;
  std::vector<std::string> queries;
  std::string html, err;
  // Without a page there is nothing to draw from: the test ends the loop with no queries and keeps
  // the modulo below from dividing by zero.
  while (queries.size() < count && !pages.empty()) {
    html.clear();
    // A page that cannot be read gives no query; another is drawn in its place, as for a page
    // without words below.
    if (!package.ReadEntry(*pages[random.Next() % pages.size()], &html, &err)) continue;
    const auto text = vesk::viewer::ExtractPageText(html).text;
    std::vector<std::string> words;
    vesk::viewer::WordCutter cutter(text);
    std::string_view word;
    while (cutter.Next(&word)) words.emplace_back(word);
    if (words.empty()) continue;
    // 1 to 3 words from a random place. Near the end of the page the query is cut short: a start
    // at the last word gives a single word whatever the length drawn.
    const size_t length = 1 + random.Next() % 3;
    const size_t start = random.Next() % words.size();
    std::string query;
    for (size_t i = start; i < std::min(words.size(), start + length); ++i) {
      query += (query.empty() ? "" : " ") + words[i];
    }
    queries.push_back(query);
  }
  return queries;
}

// Median and 99th percentile of `times` (seconds), in milliseconds.
void AddPercentiles(const std::string& prefix, std::vector<double> times, Figures* figures) {
  // Sorts its own copy, since `times` is passed by value.
  std::sort(times.begin(), times.end());
  if (times.empty()) return;
  (*figures)[prefix + "_median_ms"] = times[times.size() / 2] * 1000;
  // Nearest rank, counted from 0: 200 times give ceil(198) - 1 = 197, the 198th smallest, and a
  // single time gives 0. The median above takes the upper of the two middle values when the count
  // is even.
  const size_t p99 = static_cast<size_t>(std::ceil(0.99 * times.size())) - 1;
  (*figures)[prefix + "_p99_ms"] = times[p99] * 1000;
  (*figures)[prefix + "_max_ms"] = times.back() * 1000;
}

// Times each query alone and counts those with at least one result. The searches run one after
// another on the calling thread.
void RunQueries(const std::string& prefix, const SearchIndex& index,
                const std::vector<std::string>& queries, size_t limit, Figures* figures) {
  std::vector<double> times;
  size_t found = 0;
  for (const std::string& query : queries) {
    const auto start = std::chrono::steady_clock::now();
    // The result is a temporary that is gone at the end of this statement, so the time includes
    // freeing it.
    found += index.Search(query, limit).empty() ? 0 : 1;
    times.push_back(Seconds(start));
  }
  AddPercentiles(prefix, times, figures);
  (*figures)[prefix + "_found"] = static_cast<double>(found);
}

vesk::viewer::SearchBuildOptions BuildOptions(const Options& options, const std::string& cache) {
  vesk::viewer::SearchBuildOptions build;
  build.cache_path = cache;
  build.threads = options.threads;
  // Goes to standard error, so that standard output holds nothing but the final report.
  build.report = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  return build;
}

// MeasureBuild and MeasureLoad run in different processes; this shared path is how the cache gets
// from one to the other.
std::string CachePath(const Options& options) { return options.work + "/search-bench.cache"; }

Figures MeasureBuild(const Options& options) {
  Figures figures;
  const auto package = OpenOrDie(options.package);
  const std::string cache = CachePath(options);
  // A cache from an earlier run could otherwise be loaded in place of a build. Removing a file
  // that is not there is no error.
  std::filesystem::remove(cache);
  auto start = std::chrono::steady_clock::now();
  auto index = SearchIndex::Build(*package, BuildOptions(options, cache));
  figures["build_s"] = Seconds(start);
  figures["build_parsed"] = static_cast<double>(index->build_stats().pages_parsed);
  figures["build_skipped"] = static_cast<double>(index->build_stats().pages_skipped);
  figures["index_mb"] = index->memory_size() / 1048576.0;
  // Throws if no cache was written; the child then dies of the uncaught exception and InChild
  // reports a failed measure.
  figures["cache_mb"] = std::filesystem::file_size(cache) / 1048576.0;
  // Read before the rebuild, which would put a second index into the peak.
  AddMemory("build", &figures);

  // Gets no cache path, so that the time is that of taking pages from `previous` rather than from
  // the file. The number of pages parsed shows whether that worked.
  auto rebuild_options = BuildOptions(options, "");
  rebuild_options.previous = index;
  start = std::chrono::steady_clock::now();
  auto rebuilt = SearchIndex::Build(*package, rebuild_options);
  figures["rebuild_s"] = Seconds(start);
  figures["rebuild_parsed"] = static_cast<double>(rebuilt->build_stats().pages_parsed);
  // Lets the second index go before the queries, which run on the first.
  rebuilt.reset();

  RunQueries("build_query", *index, MakeQueries(*package, options.queries), options.limit,
             &figures);
  return figures;
}

// Needs the cache file of MeasureBuild, so it must run after it. The call is the same Build; the
// statistics tell whether the cache was really used, and the report says so if not.
Figures MeasureLoad(const Options& options) {
  Figures figures;
  const auto package = OpenOrDie(options.package);
  const auto start = std::chrono::steady_clock::now();
  auto index = SearchIndex::Build(*package, BuildOptions(options, CachePath(options)));
  figures["load_s"] = Seconds(start);
  figures["load_from_cache"] = index->build_stats().loaded_from_cache ? 1 : 0;
  AddMemory("load", &figures);
  RunQueries("load_query", *index, MakeQueries(*package, options.queries), options.limit, &figures);
  // Taken a second time to show what the queries add. It also includes what MakeQueries used,
  // since that reads and cuts pages in this process.
  AddMemory("load_after_queries", &figures);
  return figures;
}

// Gumbo's text, as a parser-based reader would take it: the text nodes outside scripts and
// styles, and the title.
void GumboText(const GumboNode* node, std::string* text) {
  // Blank text has a node type of its own in Gumbo but is kept in the same text member.
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
    text->append(node->v.text.text);
    return;
  }
  // Comments, CDATA sections and templates end here and add nothing.
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
  if (node->type == GUMBO_NODE_ELEMENT &&
      (node->v.element.tag == GUMBO_TAG_SCRIPT || node->v.element.tag == GUMBO_TAG_STYLE)) {
    return;
  }
  // A document and an element hold their children in different members of a union, so the node
  // type must decide which is read.
  const GumboVector& children =
      node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    // Calls itself once for each level of the tree, so the stack used grows with how deeply the
    // page is nested.
    GumboText(static_cast<const GumboNode*>(children.data[i]), text);
    // Keeps the words of neighbours apart: without it, cells holding "one" and "two" would run
    // together as "onetwo".
    text->push_back(' ');
  }
}

Figures MeasureText(const Options& options) {
  Figures figures;
  const auto package = OpenOrDie(options.package);
  // All pages are read into memory first, so that neither of the two times includes reading the
  // package.
  std::vector<std::string> pages;
  double bytes = 0;
  std::string err;
  for (const auto* entry : Pages(*package)) {
    pages.emplace_back();
    if (!package->ReadEntry(*entry, &pages.back(), &err)) pages.pop_back();
    bytes += pages.empty() ? 0 : pages.back().size();
  }
  auto start = std::chrono::steady_clock::now();
  size_t text_bytes = 0;
  vesk::viewer::PageText page;
  for (const std::string& html : pages) {
    vesk::viewer::ExtractPageText(html, &page);
    text_bytes += page.text.size();
  }
  const double scanner = Seconds(start);
  start = std::chrono::steady_clock::now();
  // Kept outside the loop so that its buffer can serve page after page, instead of being allocated
  // for each.
  std::string text;
  for (const std::string& html : pages) {
    // The length is passed along, so a zero byte inside a page does not end it. The tree belongs
    // to `output`: its text has to be copied before the output is destroyed.
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    text.clear();
    GumboText(output->document, &text);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  const double gumbo = Seconds(start);
  // Both rates count the HTML taken in, not the text given out, so they can be set side by side
  // even where the two texts differ.
  figures["text_scanner_mb_s"] = bytes / 1048576.0 / scanner;
  figures["text_gumbo_mb_s"] = bytes / 1048576.0 / gumbo;
  figures["text_mb"] = text_bytes / 1048576.0;
  return figures;
}

// For statements whose rows do not matter. SQLite allocates the message, so sqlite3_free has to
// release it.
bool Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  std::fprintf(stderr, "vesk_search_bench: sqlite: %s: %s\n", sql, message);
  sqlite3_free(message);
  return false;
}

Figures MeasureFts5(const Options& options) {
  Figures figures;
  const auto package = OpenOrDie(options.package);
  const std::string path = options.work + "/search-bench.fts5.db";
  // A database left by an earlier run already has the table `pages`, and creating it again would
  // fail.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      !Exec(db,
            "CREATE VIRTUAL TABLE pages USING fts5(title, body, "
            "tokenize = \"unicode61 tokenchars '_'\")")) {
    std::exit(1);
  }
  // The texts first, on one thread, so that the insert is timed alone.
  std::vector<vesk::viewer::PageText> texts;
  std::string html, err;
  // This time covers reading the pages as well as taking their text.
  auto start = std::chrono::steady_clock::now();
  for (const auto* entry : Pages(*package)) {
    html.clear();
    if (package->ReadEntry(*entry, &html, &err))
      texts.push_back(vesk::viewer::ExtractPageText(html));
  }
  figures["fts5_extract_s"] = Seconds(start);
  start = std::chrono::steady_clock::now();
  // One transaction around all rows. Without it each INSERT would commit on its own, and the time
  // would mostly be that of syncing to disk. The COMMIT is inside the timed part.
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO pages(title, body) VALUES(?, ?)", -1, &insert, nullptr);
  for (const auto& text : texts) {
    // SQLITE_STATIC has SQLite use the bytes in place without a copy, so `texts` must stay
    // unchanged until the row has been stepped.
    sqlite3_bind_text(insert, 1, text.title.data(), static_cast<int>(text.title.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, text.text.data(), static_cast<int>(text.text.size()),
                      SQLITE_STATIC);
    sqlite3_step(insert);
    // A statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  figures["fts5_insert_s"] = Seconds(start);
  // The rows are in the database now. The peak read at the end still includes these texts, as it
  // covers the whole life of the process.
  texts = {};
  figures["fts5_db_mb"] = std::filesystem::file_size(path) / 1048576.0;

  // The title weighs as in our index (3), the snippet about as long as ours (30 tokens).
  sqlite3_stmt* select = nullptr;
  // Column 1 is the body, and the empty strings leave the hits in the snippet unmarked. bm25 gives
  // better matches smaller values, so plain ascending order puts the best first. The limit is a
  // number and goes into the text; the query itself is bound.
  const std::string sql =
      "SELECT rowid, title, snippet(pages, 1, '', '', '\xE2\x80\xA6', 30) FROM pages "
      "WHERE pages MATCH ? ORDER BY bm25(pages, 3.0, 1.0) LIMIT " +
      std::to_string(options.limit);
  sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);
  std::vector<double> times;
  size_t found = 0;
  for (const std::string& query : MakeQueries(*package, options.queries)) {
    std::string match;  // each word a phrase of its own: no word is read as an operator
    // Phrases side by side are joined by an implicit AND: the query tor lin becomes "tor" "lin"
    // and finds pages with both words, in any place.
    for (const std::string& word : vesk::viewer::QueryWords(query)) {
      match += (match.empty() ? "\"" : " \"") + word + "\"";
    }
    // Starts after the match string is made, so the time is that of SQLite alone: bind, step
    // through the rows, reset.
    start = std::chrono::steady_clock::now();
    // Not copied, which holds because `match` lives until the end of this turn and a new one is
    // bound before the next step.
    sqlite3_bind_text(select, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
    size_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) ++rows;
    sqlite3_reset(select);
    times.push_back(Seconds(start));
    found += rows > 0 ? 1 : 0;
  }
  // Before the close: sqlite3_close refuses while a statement of the connection is still open.
  sqlite3_finalize(select);
  sqlite3_close(db);
  AddPercentiles("fts5_query", times, &figures);
  figures["fts5_query_found"] = static_cast<double>(found);
  AddMemory("fts5", &figures);
  return figures;
}

// Runs `measure` in a child process and returns what it found.
Figures InChild(Figures (*measure)(const Options&), const Options& options) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) std::exit(1);
  // The child starts as a copy of the parent, so whatever the parent holds at this point would
  // count in the child's resident size.
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string lines;
    for (const auto& [name, value] : measure(options)) {
      // One "name value" line for each figure. The parent reads it back with sscanf, so a name
      // must have no blanks and at most 127 characters; to_string keeps six decimals.
      lines += name + " " + std::to_string(value) + "\n";
    }
    if (write(pipe_ends[1], lines.data(), lines.size()) < 0) _exit(1);
    // _exit, not exit: the child must not flush stdio buffers copied from the parent, or their
    // contents could be written twice.
    _exit(0);
  }
  // The parent's copy of the writing end must go, or the read below would never see the end of the
  // pipe.
  close(pipe_ends[1]);
  std::string lines;
  char buffer[4096];
  // Reads to the end before waiting. The other way round, a child with more output than the pipe
  // holds would block in write while the parent waits for it to finish.
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    lines.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // WIFEXITED is false when a signal ended the child, as after an uncaught exception; a plain
  // exit(1) shows in the status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vesk_search_bench: a measure failed\n");
    std::exit(1);
  }
  Figures figures;
  char name[128];
  double value;
  // At the end of the text sscanf finds no name and the loop stops, so empty output gives no
  // figures.
  for (const char* at = lines.c_str(); std::sscanf(at, "%127s %lf", name, &value) == 2;) {
    figures[name] = value;
    at = std::strchr(at, '\n');
    if (at == nullptr) break;
    ++at;
  }
  return figures;
}

bool ParseArguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option given last, without its value, matches none of the option branches; its '-' keeps
    // it from being taken as the package, so the arguments are refused. A second package name is
    // refused too.
    const bool has_value = i + 1 < argc;
    if (argument == "--work" && has_value) {
      options->work = argv[++i];
    } else if (argument == "--threads" && has_value) {
      options->threads = std::atoi(argv[++i]);
    } else if (argument == "--limit" && has_value) {
      options->limit = static_cast<size_t>(std::atol(argv[++i]));
    } else if (argument == "--queries" && has_value) {
      options->queries = static_cast<size_t>(std::atol(argv[++i]));
    } else if (options->package.empty() && argument[0] != '-') {
      options->package = argument;
    } else {
      return false;
    }
  }
  // The package /data/a.vesk gives /data. A bare a.vesk has an empty parent path, which would turn
  // the cache path into one at the root, so "." is used.
  if (options->work.empty()) {
    const std::filesystem::path folder = std::filesystem::path(options->package).parent_path();
    options->work = folder.empty() ? std::filesystem::path(".") : folder;
  }
  return !options->package.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: vesk_search_bench PACKAGE [--work DIR] [--threads N] [--limit N] "
                 "[--queries N]\n");
    return 2;
  }
  double html_mb = 0;
  size_t pages = 0, package_bytes = 0;
  {
    // In a scope of its own: the package is closed again before the first fork, so that the
    // children do not start with it in their memory.
    const auto package = OpenOrDie(options.package);
    for (const auto* entry : Pages(*package)) html_mb += entry->size / 1048576.0;
    pages = Pages(*package).size();
    package_bytes = package->file_size();
  }
  // The build comes first because the load reads the cache it leaves. InChild waits for its child,
  // so the measures never compete for the processor. The names differ by prefix, which matters
  // because merge keeps the older value on a clash.
  Figures f = InChild(MeasureBuild, options);
  f.merge(InChild(MeasureLoad, options));
  f.merge(InChild(MeasureText, options));
  f.merge(InChild(MeasureFts5, options));

  std::printf(
      "%s: %zu pages, %.1f MiB of HTML, package %.1f MiB; %d threads; %zu queries of "
      "1-3 words, at most %zu results each\n",
      options.package.c_str(), pages, html_mb, package_bytes / 1048576.0,
      options.threads > 0 ? options.threads : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)),
      options.queries, options.limit);
  // A name that is missing from `f` reads as 0 through operator[]: with --queries 0 no percentiles
  // are added, and the lines below print 0.00.
  std::printf("vesk's index\n");
  std::printf("  build, no cache (cache written)  %8.2f s   %.0f pages parsed, %.0f skipped\n",
              f["build_s"], f["build_parsed"], f["build_skipped"]);
  std::printf("  rebuild, every page from before  %8.2f s   %.0f pages parsed\n", f["rebuild_s"],
              f["rebuild_parsed"]);
  // Says openly when the index was built instead of loaded, since the load time then means
  // something else.
  std::printf("  load from the cache              %8.3f s   %s\n", f["load_s"],
              f["load_from_cache"] != 0 ? "no page read" : "NOT FROM THE CACHE");
  std::printf("  cache file                       %8.1f MiB; index in memory %.1f MiB\n",
              f["cache_mb"], f["index_mb"]);
  std::printf("  peak RSS after the build         %8.1f MiB (now %.1f MiB)\n",
              f["build_peak_rss_mb"], f["build_rss_mb"]);
  std::printf("  peak RSS after a load            %8.1f MiB (now %.1f MiB; %.1f after queries)\n",
              f["load_peak_rss_mb"], f["load_rss_mb"], f["load_after_queries_rss_mb"]);
  std::printf(
      "  queries after the build          median %.2f ms, p99 %.2f ms, max %.2f ms; "
      "%.0f found something\n",
      f["build_query_median_ms"], f["build_query_p99_ms"], f["build_query_max_ms"],
      f["build_query_found"]);
  std::printf("  queries after a load             median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              f["load_query_median_ms"], f["load_query_p99_ms"], f["load_query_max_ms"]);
  std::printf(
      "page text, one thread              scanner %.0f MiB/s, Gumbo %.1f MiB/s "
      "(%.1f MiB of text)\n",
      f["text_scanner_mb_s"], f["text_gumbo_mb_s"], f["text_mb"]);
  // The extraction, the insert and the queries are timed apart, so the insert can be compared
  // without the cost of reading pages.
  std::printf("SQLite FTS5 (one thread)\n");
  std::printf("  texts extracted                  %8.2f s\n", f["fts5_extract_s"]);
  std::printf("  insert                           %8.2f s\n", f["fts5_insert_s"]);
  std::printf("  database                         %8.1f MiB\n", f["fts5_db_mb"]);
  std::printf("  peak RSS                         %8.1f MiB\n", f["fts5_peak_rss_mb"]);
  std::printf(
      "  queries (bm25, snippet)          median %.2f ms, p99 %.2f ms, max %.2f ms; "
      "%.0f found something\n",
      f["fts5_query_median_ms"], f["fts5_query_p99_ms"], f["fts5_query_max_ms"],
      f["fts5_query_found"]);
  return 0;
}
