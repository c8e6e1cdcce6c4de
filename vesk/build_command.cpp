// vesk build: vesker's package, byte for byte, with vesker's output and exit status, made by
// every core and, after an edit, mostly copied from the previous package.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>

#include "builder/author_loop.h"
#include "builder/parallel_build.h"
#include "compiler/command_line.h"
#include "compiler/project_file.h"
#include "os/console.h"
#include "os/folder_watch.h"
#include "os/threads.h"
#include "serve/system.h"
#include "vesk/commands.h"
#include "vesk/progress.h"
#include "vesk/tool_common.h"

namespace vesk::tool {

namespace {

// The files and bytes the project lists, for the progress line: a first pass over the sources'
// sizes, made only when the line is drawn. A file that changes or vanishes before the build
// reaches it is then handled as vesker would.
struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

Totals MeasureSources(Platform& platform, const char* project_path) {
  Totals totals;
  const FileList list = ProjectFile(platform, project_path).GetFileList();
  if (list.block == nullptr) return totals;
  char folder[kMaxPath] = {};
  std::memcpy(folder, project_path, strnlen(project_path, kMaxPath - 1));
  platform.PathRemoveFileSpec(folder);
  for (const char* line = list.block.get(); *line != 0; line += std::strlen(line) + 1) {
    ++totals.files;
    char path[kMaxPath];
    std::memcpy(path, folder, kMaxPath);
    FileIdentity identity;
    if (platform.PathAppend(path, line) && StatIdentity(path, &identity) == FileKind::kRegular) {
      totals.bytes += identity.size;
    }
  }
  return totals;
}

class ProgressListener : public build::PlacedListener {
 public:
  explicit ProgressListener(const Totals& totals)
      : bar_("build", totals.bytes, totals.files == 0 ? 1 : totals.files) {}
  void Placed(uint64_t size) override {
    bytes_ += size;
    bar_.Update(bytes_, ++files_);
  }
  void Finish() { bar_.Finish(); }

 private:
  ProgressBar bar_;
  uint64_t bytes_ = 0;
  uint64_t files_ = 0;
};

// The bar is cleared before the totals are printed, so that they land on a clean line.
class ClearingReporter : public ConsoleReporter {
 public:
  ClearingReporter(ProgressListener* progress) : ConsoleReporter("vesk"), progress_(progress) {}
  void LoopEnded() override {
    if (progress_ != nullptr) progress_->Finish();
    ConsoleReporter::LoopEnded();
  }

 private:
  ProgressListener* progress_;
};

void PrintStats(const build::BuildStats& counts) {
  std::fflush(stdout);
  std::fprintf(stderr,
               "vesk build: %llu files placed, %llu copied from the previous package, "
               "%llu of the index's %llu bytes compressed%s%s\n",
               static_cast<unsigned long long>(counts.files),
               static_cast<unsigned long long>(counts.reused),
               static_cast<unsigned long long>(counts.index_compressed),
               static_cast<unsigned long long>(counts.index_size), counts.cache_used ? "" : "; ",
               counts.cache_used ? "" : counts.cache_note.c_str());
}

// vesk build --watch: a line per build on standard error, vesker's messages as ever.
class ConsoleLoopListener : public build::LoopListener {
 public:
  ConsoleLoopListener(const char* input_path, bool stats)
      : input_path_(input_path), stats_(stats) {}
  BuildReporter& Reporter() override { return console_; }
  void Started(uint64_t number) override {
    if (number > 1) PrintCompiling(input_path_);
  }
  void Finished(const build::LoopBuild& build) override {
    if (stats_) PrintStats(build.stats);
    std::fflush(stdout);
    std::fprintf(stderr,
                 "vesk build: build %llu %s in %.2f s: %llu files, %llu copied from the previous "
                 "package; watching for changes (Ctrl-C stops)\n",
                 static_cast<unsigned long long>(build.number),
                 build.complete ? "complete" : "failed", build.seconds,
                 static_cast<unsigned long long>(build.stats.files),
                 static_cast<unsigned long long>(build.stats.reused));
  }
  void Note(const std::string& line) override {
    std::fflush(stdout);
    std::fprintf(stderr, "vesk build: %s\n", line.c_str());
  }

 private:
  ConsoleReporter console_{"vesk"};
  const char* input_path_;
  bool stats_;
};

// Builds, then builds again after each change to what the project lists, until Ctrl-C or
// SIGTERM: 0 when so stopped, 1 when the watch itself failed.
int BuildAndWatch(Platform& platform, const char* input_path, const char* output_path,
                  const build::BuildOptions& options, bool stats) {
  std::string err;
  std::unique_ptr<FolderWatch> watch = OpenFolderWatch(FolderWatchOptions(), &err);
  if (watch == nullptr) {
    std::fprintf(stderr, "vesk build: cannot watch for changes: %s\n", err.c_str());
    return 1;
  }
  ConsoleLoopListener listener(input_path, stats);
  build::LoopOptions loop_options;
  loop_options.build = options;
  build::AuthorLoop loop(platform, input_path, output_path, loop_options, *watch, listener);
  serve::StopWatch stop([&loop] { loop.Stop(); });
  return loop.Run(&err) ? 0 : 1;
}

}  // namespace

int RunBuild(int argc, char** argv) {
  CLI::App app(
      "Compiles a project into the package vesker would write, byte for byte, with vesker's "
      "output and exit status: files are compressed on every core, and sources unchanged since "
      "the last build are copied from the previous package (recorded in OUTPUT.cache).",
      "vesk build");
  std::string project;
  std::string output;
  int jobs = CoreCount();
  bool no_cache = false;
  bool stats = false;
  app.add_option("PROJECT", project, "the project (.hhp is added when it has no extension)")
      ->required();
  const CLI::Option* output_option =
      app.add_option("OUTPUT", output,
                     "the package; by default the project's 'Compiled file' option, as for vesker");
  app.add_option("-j,--jobs", jobs, "compression threads (default: the number of cores)")
      ->check(CLI::Range(1, 256));
  app.add_flag("--no-cache", no_cache, "compress every file, ignoring the previous build");
  app.add_flag("--stats", stats,
               "after the build, say on standard error how many files were copied from the "
               "previous package and how much of the index was compressed again");
  bool watch = false;
  app.add_flag("--watch", watch,
               "after the build, watch the project and the files it lists, and build again "
               "after each change until Ctrl-C");
  if (const int status = ParseArguments(app, argc, argv); status != kContinue) return status;
  if (jobs < 1) jobs = 1;

  std::unique_ptr<Platform> platform = NewPlatform();
  const char* args[] = {"vesk", project.c_str(), output.c_str()};
  char input_path[kMaxPath];
  char output_path[kMaxPath];
  // An OUTPUT given empty is still given, as vesker's outfile is: it names ".vesk" here.
  if (!ResolveBuildPaths(*platform, "vesk", output_option->count() > 0 ? 3 : 2, args, input_path,
                         output_path)) {
    return 1;
  }
  PrintCompiling(input_path);

  if (watch) {
    build::BuildOptions options;
    options.pipeline.workers = jobs;
    options.use_cache = !no_cache;
    return BuildAndWatch(*platform, input_path, output_path, options, stats);
  }
  std::unique_ptr<ProgressListener> progress;
  if (StderrIsTerminal()) {
    progress = std::make_unique<ProgressListener>(MeasureSources(*platform, input_path));
  }
  ClearingReporter reporter(progress.get());
  build::BuildOptions options;
  options.pipeline.workers = jobs;
  options.use_cache = !no_cache;
  options.listener = progress.get();
  build::BuildStats counts;
  const bool complete =
      build::BuildInParallel(*platform, reporter, input_path, output_path, options, &counts);
  if (stats) PrintStats(counts);
  return complete ? 0 : 1;
}

}  // namespace vesk::tool
