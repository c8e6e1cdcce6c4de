// The author's loop: build the project, watch what it lists, and build again after each change,
// for vesk build --watch and vesk serve PROJECT. Each build is vesk build's own (the same package,
// the same messages); the loop only decides when to start one.
#ifndef VESK_BUILDER_AUTHOR_LOOP_H_
#define VESK_BUILDER_AUTHOR_LOOP_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builder/parallel_build.h"
#include "compiler/build_reporter.h"
#include "compiler/platform.h"
#include "os/folder_watch.h"

namespace vesk::build {

// One build of the loop, as its listener hears of it.
struct LoopBuild {
  uint64_t number = 0;  // 1 for the first
  bool complete = false;
  BuildStats stats;
  double seconds = 0;
  // What went wrong, a line each, as the console showed it ("Error: failed to open file
  // [pages\a.htm].", "cannot write site.vesk: No space left on device"); empty when complete.
  std::vector<std::string> failures;
  std::string failed_line;  // the FILES line the loop ended at, when one did
};

// A listed file that the watch named as written, created or renamed into place.
struct TouchedFile {
  std::string line;  // its FILES line
  std::string path;  // as the watch spelled it
};

class LoopListener {
 public:
  virtual ~LoopListener() = default;
  // Where the build's own messages go (vesker's, on the console).
  virtual BuildReporter& Reporter() = 0;
  // Before a rebuild: the listed files touched since the last build, which it may find changed
  // (a list that may miss some, after changes the system dropped). Empty for the first build.
  virtual void Touched(const std::vector<TouchedFile>& /*files*/) {}
  virtual void Started(uint64_t number) = 0;
  virtual void Finished(const LoopBuild& build) = 0;
  // A line about the loop itself: the watch fell back to polling, a wait failed.
  virtual void Note(const std::string& line) = 0;
};

struct LoopOptions {
  BuildOptions build;
  // A change starts a build once this long has passed without another: an editor's save is
  // several writes, a generator's run many. The first change after a quiet spell starts it at
  // once when it leaves every file it names whole (see AwaitChange).
  int quiet_ms = 10;
};

// A path as the loop compares it: '\' as '/', "." and ".." resolved, ASCII letters in lower
// case, as the project's names find their files without regard to case.
std::string FoldedPath(const std::string& path);

// What a build lists and so what the loop watches: the project file, every listed file, and the
// folders that hold them (and that lead to them from the project's folder, for one missing).
struct WatchSet {
  std::vector<std::string> folders;  // to watch, as spelled for the system
  std::vector<std::string> files;    // to poll, should the watch fall back to polling
  // FoldedPath of each file, and its FILES line ("" for the project).
  std::unordered_map<std::string, std::string> folded_files;
  std::unordered_set<std::string> folded_folders;  // and of each folder on the way to one
  std::string folded_output;                       // the package, whose own changes are ours
  std::string folded_project;
};

WatchSet ReadWatchSet(Platform& platform, const char* project_path, const char* output_path);

// Whether a change names something the next build reads (and not the package or its cache).
bool Concerns(const WatchSet& set, const FolderChange& change);

class AuthorLoop {
 public:
  AuthorLoop(Platform& platform, std::string project_path, std::string output_path,
             LoopOptions options, FolderWatch& watch, LoopListener& listener);

  // Builds, then builds again after each change, until Stop. Never two builds at once: a change
  // during a build leads to one more build after it. False, with the reason, when the watch
  // itself failed.
  bool Run(std::string* err);
  // From any thread (a signal's): the build under way finishes, and Run returns.
  void Stop();

 private:
  LoopBuild BuildOnce(uint64_t number);
  void Watch();
  // Waits for a change that concerns the project, then for quiet; false when stopped or failed.
  bool AwaitChange(std::string* err);
  // Takes the changes that concern the project into `open_writes` (files written and not yet
  // closed or replaced); true when there were any. `unsure` is set by a change that may hide
  // others (a folder created or gone, changes dropped by the system).
  bool TakeChanges(const std::vector<FolderChange>& changes,
                   std::unordered_set<std::string>* open_writes, bool* unsure);
  // Adds the listed file a change names as written or replaced to touched_.
  void Touch(const FolderChange& change, const std::string& folded);

  Platform& platform_;
  const std::string project_path_;
  const std::string output_path_;
  const LoopOptions options_;
  FolderWatch& watch_;
  LoopListener& listener_;
  WatchSet set_;
  // The sources the watch named as written since the last build: they are read and hashed
  // again whatever their identity says, as a write through a shared mapping keeps the times.
  std::unordered_set<std::string> written_;
  // The listed files touched since the last build, once each (by their FoldedPath).
  std::vector<TouchedFile> touched_;
  std::unordered_set<std::string> folded_touched_;
  bool polling_noted_ = false;
  // Whether the project may have changed since the watch set was read from it: only then is it
  // read again (a rebuild of a large project would otherwise begin by reading it twice).
  bool project_changed_ = true;
  std::atomic<bool> stopped_{false};
};

}  // namespace vesk::build

#endif  // VESK_BUILDER_AUTHOR_LOOP_H_
