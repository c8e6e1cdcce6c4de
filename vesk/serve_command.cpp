// vesk serve, and the form in which the launcher starts the host ("//vesk:<launcher copy>").
// Given a project, vesk serve is the author's loop: it builds the project with vesk build's
// engine, serves the package, builds again after each change and makes the open pages follow.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builder/author_loop.h"
#include "compiler/command_line.h"
#include "os/file_identity.h"
#include "os/folder_watch.h"
#include "os/threads.h"
#include "serve/holder.h"
#include "serve/live.h"
#include "serve/server.h"
#include "serve/system.h"
#include "serve/viewer.h"
#include "vesk/commands.h"
#include "vesk/tool_common.h"
#include "viewer/sitemap.h"

namespace vesk::tool {

namespace {

struct ServeRequest {
  std::string package;
  std::string output;
  bool output_given = false;
  std::string host = "127.0.0.1";
  int port = 8080;
  bool open = false;
  bool live = false;
  bool viewer = true;
  int jobs = 0;
};

constexpr size_t kProjectHeadBytes = 4096;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithHhp(const std::string& path) {
  constexpr std::string_view kHhp = ".hhp";
  if (path.size() < kHhp.size()) return false;
  for (size_t i = 0; i < kHhp.size(); ++i) {
    if (Lower(path[path.size() - kHhp.size() + i]) != kHhp[i]) return false;
  }
  return true;
}

bool HasExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return path.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

// A text file vesker would read as a project: not a package ("PGCF") nor an image ("MZ"), no
// NUL byte in its first 4 KiB, and a line there that opens its [OPTIONS] or [FILES] section.
bool ReadsAsProject(const std::string& head) {
  if (head.compare(0, 4, "PGCF") == 0 || head.compare(0, 2, "MZ") == 0) return false;
  if (head.find('\0') != std::string::npos) return false;
  std::string folded;
  for (const char c : head) folded += Lower(c);
  for (const std::string_view section : {"[options]", "[files]"}) {
    for (size_t at = folded.find(section); at != std::string::npos;
         at = folded.find(section, at + 1)) {
      size_t start = at;
      while (start > 0 && (folded[start - 1] == ' ' || folded[start - 1] == '\t')) --start;
      if (start == 0 || folded[start - 1] == '\n' || folded[start - 1] == '\r') return true;
    }
  }
  return false;
}

// Whether PACKAGE names a project (the rule --help states). Only a regular file is read: a
// FIFO or a device is left for the package's open to refuse at once.
bool IsProject(const std::string& path) {
  if (EndsWithHhp(path)) return true;
  FileIdentity identity;
  const FileKind kind = StatIdentity(path.c_str(), &identity);
  if (kind == FileKind::kRegular) {
    std::ifstream in(path, std::ios::binary);
    std::string head(kProjectHeadBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return ReadsAsProject(head);
  }
  return kind == FileKind::kMissing && !HasExtension(path) &&
         StatIdentity((path + ".hhp").c_str(), &identity) == FileKind::kRegular;
}

// Names this run of the server, so that a page whose event stream reconnects to another run
// (the server was restarted) reloads.
std::string ServerRunId() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char id[32];
  std::snprintf(id, sizeof id, "%llx",
                static_cast<unsigned long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  return id;
}

// The open pages hear of each package taken (which entries changed), and the viewer reads its
// panes and indexes the pages again. Either may be null.
void FollowPackage(serve::PackageHolder& holder, serve::LiveChannel* live,
                   serve::DocumentViewer* viewer) {
  holder.SetOnTaken([live, viewer](const serve::HeldPackage* before,
                                   const serve::HeldPackage& after) {
    // The pages first: the viewer reads its panes after (and "/" waits for the first ones).
    if (live != nullptr) {
      live->Built(serve::ChangedEntries(before ? before->package.get() : nullptr, *after.package));
    }
    if (viewer != nullptr) viewer->Take(after.package);
  });
}

void ReportLine(const std::string& line) { std::fprintf(stderr, "vesk: %s\n", line.c_str()); }

bool SameEntries(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const FileEntry& x, const FileEntry& y) {
                      return x.name == y.name && x.offset == y.offset && x.size == y.size &&
                             x.compressed == y.compressed && x.storedSize == y.storedSize &&
                             x.checksum == y.checksum;
                    });
}

// The search index's cache and the panes' live beside the package.
serve::ViewerOptions ViewerFor(const std::string& package_path, int jobs) {
  serve::ViewerOptions options;
  options.cache_path = package_path + ".search";
  options.panes_cache_path = package_path + ".panes";
  options.threads = jobs;
  options.report = ReportLine;
  return options;
}

// A file the project names, read whole, found as vesker finds the files it lists.
bool ReadProjectFile(Platform& platform, const std::string& path, std::string* bytes,
                     std::string* err) {
  std::unique_ptr<File> file = platform.files().OpenSource(path.c_str(), err);
  uint64_t size = 0;
  if (file == nullptr || !file->GetSize(&size, err)) return false;
  if (size > viewer::kMaxSitemapBytes) {
    *err = path + ": larger than the " + std::to_string(viewer::kMaxSitemapBytes >> 20) +
           " MiB a contents or index file may be";
    return false;
  }
  bytes->assign(static_cast<size_t>(size), '\0');
  size_t have = 0;
  for (uint32_t got = 1; have < bytes->size() && got > 0; have += got) {
    if (!file->Read(bytes->data() + have, static_cast<uint32_t>(bytes->size() - have), &got, err)) {
      return false;
    }
  }
  bytes->resize(have);  // cut meanwhile
  return true;
}

// The contents and index files that the project's OPTIONS name, relative to its folder; their
// Locals are resolved against their own folder, as the package's entries are named from the
// project's.
serve::SitemapFile ProjectSitemap(Platform& platform, const char* input_path, const char* key) {
  char value[kMaxPath] = {};
  platform.profiles().ReadProfileString("OPTIONS", key, "", value, kMaxPath, input_path);
  serve::SitemapFile file;
  if (value[0] == 0) return file;
  char path[kMaxPath] = {};
  std::strncpy(path, input_path, kMaxPath - 1);
  platform.PathRemoveFileSpec(path);
  if (!platform.PathAppend(path, value)) return file;
  file.path = path;
  file.folder = value;
  for (char& c : file.folder) {
    if (c == '\\') c = '/';
  }
  const size_t slash = file.folder.rfind('/');
  file.folder.resize(slash == std::string::npos ? 0 : slash + 1);
  return file;
}

// `message` without a leading "PATH: ", which the line it goes into says already.
std::string Unnamed(std::string message, const std::string& path) {
  const std::string named = path + ": ";
  if (message.compare(0, named.size(), named) == 0) message.erase(0, named.size());
  return message;
}

bool Listen(serve::PreviewServer& server, const ServeRequest& request, const std::string& what) {
  std::string err;
  if (!server.Bind(request.host, request.port, &err)) {
    std::fprintf(stderr, "vesk serve: %s\n", err.c_str());
    return false;
  }
  const std::string url = serve::ServerUrl(request.host, server.port());
  std::printf("Serving %s at %s\n", what.c_str(), url.c_str());
  std::fflush(stdout);
  if (request.open && !serve::RealSystem().open_browser(url, &err)) {
    std::fprintf(stderr, "vesk serve: cannot open the browser: %s\n", err.c_str());
  }
  return true;
}

// With --live, the file's stamp is looked at by this thread too, so that the pages follow a
// rebuild while none of them asks for anything.
class StampPoller {
 public:
  explicit StampPoller(serve::PackageHolder& holder)
      : thread_([this, &holder] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (!done_) {
            lock.unlock();
            holder.Current();
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
          }
        }) {}
  ~StampPoller() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

int ServePackage(const ServeRequest& request) {
  const serve::SystemCalls& system = serve::RealSystem();
  serve::PackageHolder holder(request.package, &system, ReportLine);
  std::string err;
  if (!holder.Load(&err)) {
    // The file's own reasons name it already: said once, as the other verbs say it.
    err = Unnamed(std::move(err), request.package);
    PrintError(request.package, err.empty() ? "not a package" : err);
    return kExitUsage;
  }
  std::unique_ptr<serve::LiveChannel> live;
  if (request.live) live = std::make_unique<serve::LiveChannel>(ServerRunId());
  std::unique_ptr<serve::DocumentViewer> viewer;
  if (request.viewer) {
    serve::ViewerOptions options = ViewerFor(request.package, request.jobs);
    if (live) options.on_panes = [channel = live.get()] { channel->Announce("panes"); };
    viewer = std::make_unique<serve::DocumentViewer>(std::move(options));
  }
  FollowPackage(holder, live.get(), viewer.get());
  serve::PreviewServer server(&holder, stderr, {}, live.get(), viewer.get());
  // Before the address is printed, which a script may answer with a stop at once; and before
  // any thread starts, as threads inherit its mask of the stop signals.
  std::atomic<bool> stopped = false;
  serve::StopWatch watch([&server, &stopped] {
    stopped = true;
    server.Stop();
  });
  if (viewer) viewer->Take(holder.Current()->package, true);  // its thread starts here
  if (!Listen(server, request, request.package)) return kExitFaults;
  std::unique_ptr<StampPoller> poller;
  if (live) poller = std::make_unique<StampPoller>(holder);
  const bool served = server.Run();
  return served || stopped ? kExitOk : kExitFaults;
}

// The author's loop as vesk serve hears of it: vesk build's messages on the console, a line
// per build, and each complete build taken by the holder and told to the pages; a failed one
// is told to the pages while the last complete build goes on being served.
//
// A build is served before its package is written: once every file is made, from the package
// served until then and the files compressed anew (when the builder can tell every entry
// before it places any), or else once its files are placed, read from its temporary; either
// way with an index made at speed, while vesker's index is compressed. Should the files be
// placed otherwise than told, the placed ones are served. A build that fails after that
// (writing the index, replacing the package) puts back what was served before it.
//
// Before that, as a rebuild starts, the pages hear which of the files it touched are changing
// (Touched), and their requests for those wait until the build is served or has failed. Once
// served, the rest of the build waits while the pages load (LetThePagesLoad).
class ServeLoopListener : public build::LoopListener {
 public:
  ServeLoopListener(Platform& platform, const char* input_path, const char* output_path,
                    serve::PackageHolder& holder, serve::LiveChannel& live,
                    const serve::PreviewServer& server, const std::atomic<bool>& stopped)
      : platform_(platform),
        input_path_(input_path),
        output_path_(output_path),
        holder_(holder),
        live_(live),
        server_(server),
        stopped_(stopped) {}
  BuildReporter& Reporter() override { return console_; }
  // The touched files whose bytes are no longer their entries': the pages that show them ask
  // for them again at once, and are answered once this build is served. A burst (a generator's
  // run) or large files of the same size as their entries are left for the build to tell.
  void Touched(const std::vector<build::TouchedFile>& files) override {
    constexpr size_t kMaxCompared = 16;
    uint64_t bytes_left = 4 << 20;  // read and inflated to compare, for all of them
    const std::shared_ptr<const serve::HeldPackage> held = holder_.Current();
    if (held == nullptr || files.size() > kMaxCompared) return;
    const reader::Package& package = *held->package;
    std::vector<std::string> changing;
    std::string bytes;
    std::string served;
    std::string err;
    for (const build::TouchedFile& file : files) {
      const reader::Entry* entry = package.Find(file.line);
      FileIdentity identity;
      if (entry == nullptr || StatIdentity(file.path.c_str(), &identity) != FileKind::kRegular) {
        continue;  // a file gone fails the build, which says so
      }
      if (identity.size == entry->size) {
        if (entry->size > bytes_left) continue;
        bytes_left -= entry->size;
        if (!ReadProjectFile(platform_, file.path, &bytes, &err) ||
            !package.ReadEntry(*entry, &served, &err) || bytes == served) {
          continue;
        }
      }
      changing.emplace_back(entry->name);
    }
    if (!changing.empty()) live_.Changing(changing);
  }
  void Started(uint64_t number) override {
    if (number > 1) PrintCompiling(input_path_);
  }
  void Planned(const build::PlannedData& plan) {
    const std::shared_ptr<const serve::HeldPackage> held = holder_.Current();
    if (held == nullptr) return;
    const reader::Package& previous = *held->package;
    const auto make = [&](std::string* bytes, std::string* err) {
      if (build::AssemblePlannedImage(plan, previous.file_data(), previous.file_size(), bytes,
                                      &planned_)) {
        return true;
      }
      *err = "not the package served";
      return false;
    };
    FileIdentity stamp;
    stamp.modified_ns = static_cast<uint64_t>(NowNanoseconds());
    std::string err;  // not taken: the placed files are
    served_plan_ = holder_.TakeMade(make, stamp, &replaced_, &err);
    if (served_plan_) LetThePagesLoad();
  }
  void DataPlaced(const build::PlacedData& placed) {
    served_as_placed_ = served_plan_ && SameEntries(placed.entries, planned_);
    if (served_as_placed_) return;
    const auto complete = [&placed](std::string* bytes) {
      if (bytes->size() != placed.data_end) return false;
      build::CompletePlacedImage(placed, bytes);
      return true;
    };
    std::string err;  // not taken: the package is, once it is in place
    std::shared_ptr<const serve::HeldPackage> before;
    served_as_placed_ = holder_.TakeUnfinished(placed.temp_path, complete, &before, &err);
    if (served_plan_) return;  // replaced_ is what was served before the plan
    replaced_ = std::move(before);
    if (served_as_placed_) LetThePagesLoad();
  }
  void Finished(const build::LoopBuild& build) override {
    std::vector<std::string> failures = build.failures;
    bool complete = build.complete;
    std::string err;
    if ((served_plan_ || served_as_placed_) && !complete) holder_.Restore(std::move(replaced_));
    if (complete && !served_as_placed_ && !holder_.TakeNow(&err)) {
      complete = false;
      failures.push_back("cannot serve " + std::string(output_path_) + ": " +
                         Unnamed(std::move(err), output_path_));
    }
    served_plan_ = false;
    served_as_placed_ = false;
    replaced_.reset();
    if (complete) {
      last_complete_ = build.number;
    } else {
      live_.Failed(failures, build.failed_line);
    }
    live_.Settle();  // told above, or never served
    std::string serving = "serving it";
    if (!complete) {
      serving = last_complete_ == 0 ? "nothing to serve yet"
                                    : "still serving build " + std::to_string(last_complete_);
    }
    std::fflush(stdout);
    for (size_t i = build.failures.size(); i < failures.size(); ++i) {
      std::fprintf(stderr, "vesk serve: %s\n", failures[i].c_str());
    }
    const double seconds = build.seconds - std::chrono::duration<double>(waited_).count();
    waited_ = {};
    std::fprintf(stderr,
                 "vesk serve: build %llu %s in %.2f s: %llu files, %llu copied from the previous "
                 "package; %s; watching for changes (Ctrl-C stops)\n",
                 static_cast<unsigned long long>(build.number), complete ? "complete" : "failed",
                 seconds, static_cast<unsigned long long>(build.stats.files),
                 static_cast<unsigned long long>(build.stats.reused), serving.c_str());
  }
  void Note(const std::string& line) override {
    std::fflush(stdout);
    std::fprintf(stderr, "vesk serve: %s\n", line.c_str());
  }

 private:
  // A browser and a build share the cores: once a build is served, the rest of it (its files
  // placed in the package file, vesker's index) waits while the pages that listen load it,
  // until the server has had no request to answer for kPagesQuietMs (and so long at least),
  // at most kPagesWait. That time is not the build's.
  void LetThePagesLoad() {
    constexpr int kPagesQuietMs = 30;
    constexpr auto kPagesWait = std::chrono::milliseconds(250);
    if (live_.subscribers() == 0) return;
    const auto start = std::chrono::steady_clock::now();
    for (auto now = start; !stopped_ && now - start < kPagesWait;
         now = std::chrono::steady_clock::now()) {
      if (now - start >= std::chrono::milliseconds(kPagesQuietMs) && server_.Quiet(kPagesQuietMs)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waited_ += std::chrono::steady_clock::now() - start;
  }

  ConsoleReporter console_{"vesk"};
  Platform& platform_;
  const char* input_path_;
  const char* output_path_;
  serve::PackageHolder& holder_;
  serve::LiveChannel& live_;
  const serve::PreviewServer& server_;
  const std::atomic<bool>& stopped_;
  std::chrono::steady_clock::duration waited_{};  // this build, by LetThePagesLoad
  uint64_t last_complete_ = 0;
  // This build, served before it is in place: from its plan, or with its files as placed.
  bool served_plan_ = false;
  bool served_as_placed_ = false;
  std::vector<FileEntry> planned_;                      // the entries served from the plan
  std::shared_ptr<const serve::HeldPackage> replaced_;  // what this build took the place of
};

// The loop builds on a thread of its own and the server runs on this one; a stop ends both,
// the build under way first finishing (its temporaries renamed into place or removed). 0 when
// so stopped, 1 when the server or the watch failed.
int ServeProject(const ServeRequest& request) {
  std::unique_ptr<Platform> platform = NewPlatform();
  const char* args[] = {"vesk", request.package.c_str(), request.output.c_str()};
  char input_path[kMaxPath];
  char output_path[kMaxPath];
  if (!ResolveBuildPaths(*platform, "vesk", request.output_given ? 3 : 2, args, input_path,
                         output_path)) {
    return kExitFaults;
  }
  std::string err;
  std::unique_ptr<FolderWatch> watch = OpenFolderWatch(FolderWatchOptions(), &err);
  if (watch == nullptr) {
    std::fprintf(stderr, "vesk serve: cannot watch for changes: %s\n", err.c_str());
    return kExitFaults;
  }
  serve::LiveChannel live(ServerRunId());
  // Never from the file's stamp: a failed build may leave a package of the files before its
  // failing line, which is not the site.
  serve::PackageHolder holder(output_path, &serve::RealSystem(), ReportLine,
                              serve::PackageHolder::kNoStampChecks);
  std::unique_ptr<serve::DocumentViewer> viewer;
  if (request.viewer) {
    serve::ViewerOptions options = ViewerFor(output_path, request.jobs);
    options.from_project = true;
    options.on_panes = [&live] { live.Announce("panes"); };
    options.contents = ProjectSitemap(*platform, input_path, "Contents file");
    options.index = ProjectSitemap(*platform, input_path, "Index file");
    options.read_file = [&platform](const std::string& path, std::string* bytes, std::string* err) {
      return ReadProjectFile(*platform, path, bytes, err);
    };
    viewer = std::make_unique<serve::DocumentViewer>(std::move(options));
  }
  FollowPackage(holder, &live, viewer.get());
  serve::PreviewServer server(&holder, stderr, {}, &live, viewer.get());
  std::atomic<bool> stopped = false;
  ServeLoopListener listener(*platform, input_path, output_path, holder, live, server, stopped);
  build::LoopOptions options;
  options.build.pipeline.workers = request.jobs;
  options.build.on_data_placed = [&listener](const build::PlacedData& placed) {
    listener.DataPlaced(placed);
  };
  options.build.on_planned = [&listener](const build::PlannedData& plan) {
    listener.Planned(plan);
  };
  build::AuthorLoop loop(*platform, input_path, output_path, options, *watch, listener);
  serve::StopWatch stop([&] {
    stopped = true;
    loop.Stop();
    server.Stop();
  });
  // The address first, as for a package: scripts read it from the first line.
  if (!Listen(server, request, std::string(output_path) + " (built from " + input_path + ")")) {
    return kExitFaults;
  }
  PrintCompiling(input_path);
  bool watched = true;
  std::string loop_err;
  std::thread builder([&] {
    watched = loop.Run(&loop_err);
    if (!watched) server.Stop();  // the loop said why (a Note)
  });
  const bool served = server.Run();
  loop.Stop();
  builder.join();
  return (served || stopped) && watched ? kExitOk : kExitFaults;
}

}  // namespace

int RunServe(int argc, char** argv) {
  CLI::App app{
      "Serves the entries of PACKAGE over HTTP, for a browser to show the site.\n"
      "Given a project instead, builds it into OUTPUT as vesk build does, serves that, builds "
      "again after each change to what the project lists, and makes the pages open in the "
      "browser follow (live reload). PACKAGE is a project when it ends in .hhp (any case), when "
      "it is a text file that is neither a package nor an image and has an [OPTIONS] or [FILES] "
      "line in its first 4 KiB, or when it does not exist, has no extension and PACKAGE.hhp "
      "does.",
      "vesk serve"};
  ServeRequest request;
  request.jobs = CoreCount();
  app.add_option("PACKAGE", request.package,
                 "a .vesk file or a launcher copy that carries one; or a project")
      ->required();
  const CLI::Option* output_option = app.add_option(
      "OUTPUT", request.output,
      "for a project: the package to build; by default as vesk build and vesker find it");
  app.add_option("--host", request.host, "the address to listen on (default 127.0.0.1)");
  app.add_option("--port", request.port, "the port (default 8080; 0 takes a free one)")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--open", request.open, "open the address in the browser");
  app.add_flag("--live", request.live,
               "for a package: the pages follow each rebuild of its file (always on for a "
               "project)");
  bool no_viewer = false;
  app.add_flag("--no-viewer", no_viewer,
               "\"/\" goes to the default topic even when the package has a contents or index "
               "file (otherwise it opens the viewer: contents, index and search beside the "
               "page)");
  app.add_option("-j,--jobs", request.jobs,
                 "threads for a project's compression and for the search index (default: the "
                 "number of cores)")
      ->check(CLI::Range(1, 256));
  const int parsed = ParseArguments(app, argc, argv);
  if (parsed != kContinue) return parsed;
  request.output_given = output_option->count() > 0;
  request.viewer = !no_viewer;
  if (IsProject(request.package)) return ServeProject(request);
  if (request.output_given) {
    std::fprintf(stderr, "vesk serve: OUTPUT is for a project; %s is served as a package\n",
                 request.package.c_str());
    return kExitUsage;
  }
  return ServePackage(request);
}

int RunHost(int argc, char** argv) {
  if (argc < 2) return kExitUsage;
  ServeRequest request;
  request.package = std::string(argv[1]).substr(7);  // after "//vesk:"
  request.port = 0;
  request.open = true;
  return ServePackage(request);
}

}  // namespace vesk::tool
