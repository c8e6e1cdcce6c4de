#include "builder/author_loop.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "compiler/project_file.h"

namespace vesk::build {

namespace {

// Hands the build's events to the console and keeps the failures, for the listener.
class RecordingReporter : public BuildReporter {
 public:
  // Both are borrowed: BuildOnce declares the LoopBuild before the reporter, so it outlasts it.
  RecordingReporter(BuildReporter& console, LoopBuild* build) : console_(console), build_(build) {}

  void BuildStarted(bool progress) override { console_.BuildStarted(progress); }
  void ProjectNotOpened() override {
    build_->failures.emplace_back("Unable to open input file");
    console_.ProjectNotOpened();
  }
  void FileStarted(const char* line) override { console_.FileStarted(line); }
  void FileNotOpened(const char* line) override {
    build_->failures.push_back(std::string("Error: failed to open file [") + line + "].");
    // Kept as the project spells it, such as Pages\A.htm, not folded.
    build_->failed_line = line;
    console_.FileNotOpened(line);
  }
  void FileSized(uint64_t size) override { console_.FileSized(size); }
  void FilePlaced(uint64_t stored_size) override { console_.FilePlaced(stored_size); }
  void LoopEnded() override { console_.LoopEnded(); }
  void IndexNotWritten() override {
    build_->failures.emplace_back("Failed to build file index");
    console_.IndexNotWritten();
  }
  void Built(const char* output_path, uint64_t stored_total, uint64_t input_total) override {
    console_.Built(output_path, stored_total, input_total);
  }
  void Failure(const char* what, const char* path, const std::string& reason) override {
    build_->failures.push_back(std::string(what) + " " + path + ": " + reason);
    console_.Failure(what, path, reason);
  }

 private:
  BuildReporter& console_;
  LoopBuild* build_;
};

// Purely textual, and "/" and "." are their own parents, which is how a walk upwards notices its
// end: "/a" gives "/", "a.htm" gives ".".
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The folders between a listed file's folder and the project's, so that the creation of a
// missing one on the way is a change that concerns the project.
void AddFoldersOnTheWay(std::string folder, const std::string& folded_top, WatchSet* set) {
  for (int depth = 0; depth < 64; ++depth) {
    const std::string folded = FoldedPath(folder);
    // A folder already in the set was walked from before, so its parents need no second visit. For
    // missing/new.htm the walk adds missing, then the project's folder, and stops there.
    if (!set->folded_folders.insert(folded).second || folded == folded_top) return;
    const std::string parent = ParentOf(folder);
    if (parent == folder) return;
    folder = parent;
  }
}

}  // namespace

std::string FoldedPath(const std::string& path) {
  std::string text = path;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // Works on the text alone, so deleted or not yet created files fold too. The backslashes must be
  // replaced first, since a POSIX path takes them for ordinary characters: "/w/Pages\..\A.htm"
  // ends as "/w/a.htm".
  std::string folded = std::filesystem::path(text).lexically_normal().generic_string();
  while (folded.size() > 1 && folded.back() == '/') folded.pop_back();
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

WatchSet ReadWatchSet(Platform& platform, const char* project_path, const char* output_path) {
  WatchSet set;
  set.folded_output = FoldedPath(output_path);
  std::unordered_map<std::string, std::string> folders;  // folded -> as spelled
  const auto add_file = [&](const std::string& path, const char* line) {
    set.files.push_back(path);
    set.folded_files.emplace(FoldedPath(path), line);
    const std::string folder = ParentOf(path);
    folders.emplace(FoldedPath(folder), folder);
  };
  add_file(project_path, "");
  set.folded_project = FoldedPath(project_path);
  char top[kMaxPath] = {};
  std::memcpy(top, project_path, strnlen(project_path, kMaxPath - 1));
  platform.PathRemoveFileSpec(top);
  const std::string folded_top = FoldedPath(top[0] == 0 ? "." : top);
  const FileList list = ProjectFile(platform, project_path).GetFileList();
  for (const char* line = list.block ? list.block.get() : ""; *line != 0;
       line += std::strlen(line) + 1) {
    char path[kMaxPath];
    std::memcpy(path, top, kMaxPath);
    if (!platform.PathAppend(path, line)) continue;  // the build says so
    add_file(path, line);
    AddFoldersOnTheWay(ParentOf(path), folded_top, &set);
  }
  for (auto& [folded, spelled] : folders) set.folders.push_back(std::move(spelled));
  return set;
}

bool Concerns(const WatchSet& set, const FolderChange& change) {
  // Decided before any path is looked at: after these the names can't tell what changed, so a
  // build is due.
  if (change.kind == ChangeKind::kOverflow || change.kind == ChangeKind::kFolderGone) return true;
  const std::string path = FoldedPath(change.path());
  const std::string& output = set.folded_output;
  // With output "/w/p.vesk", "/w/p.vesk.cache" is dropped here but "/w/p.vesk2" is not. The size
  // test comes first so that the index stays in range.
  if (path.compare(0, output.size(), output) == 0 &&
      (path.size() == output.size() || path[output.size()] == '.')) {
    return false;  // the package, its cache and their temporaries: this loop's own writes
  }
  return set.folded_files.count(path) > 0 || set.folded_folders.count(path) > 0;
}

AuthorLoop::AuthorLoop(Platform& platform, std::string project_path, std::string output_path,
                       LoopOptions options, FolderWatch& watch, LoopListener& listener)
    : platform_(platform),
      project_path_(std::move(project_path)),
      output_path_(std::move(output_path)),
      options_(std::move(options)),
      watch_(watch),
      listener_(listener) {}

void AuthorLoop::Stop() {
  // Set before the interrupt, so that the woken wait finds it. It is never cleared: a stopped loop
  // can't be run again.
  stopped_ = true;
  watch_.Interrupt();
}

bool AuthorLoop::Run(std::string* err) {
  for (uint64_t number = 1; !stopped_; ++number) {
    Watch();
    listener_.Finished(BuildOnce(number));
    // AwaitChange returns false both when stopped and when the watch failed; the flag tells them
    // apart. A failed build doesn't end the loop, it waits for the next change like a complete
    // one.
    if (!AwaitChange(err)) return stopped_;
  }
  return true;
}

// The watch follows the project as it is now: lines added or removed count from this build on.
// Set before the build reads anything, so that a change while it reads is seen.
void AuthorLoop::Watch() {
  if (project_changed_) {
    project_changed_ = false;
    set_ = ReadWatchSet(platform_, project_path_.c_str(), output_path_.c_str());
    watch_.SetFolders(set_.folders);
  }
  watch_.SetFiles(set_.files);
  if (watch_.polling() && !polling_noted_) {
    polling_noted_ = true;
    listener_.Note(watch_.polling_reason());
  }
}

LoopBuild AuthorLoop::BuildOnce(uint64_t number) {
  if (!touched_.empty()) listener_.Touched(touched_);
  touched_.clear();
  folded_touched_.clear();
  listener_.Started(number);
  LoopBuild build;
  build.number = number;
  RecordingReporter reporter(listener_.Reporter(), &build);
  BuildOptions options = options_.build;
  const std::unordered_set<std::string> written = std::move(written_);
  written_.clear();
  if (!written.empty()) {
    options.pipeline.reread = [&written](const char* source_path) {
      return written.count(FoldedPath(source_path)) > 0;
    };
  }
  const auto start = std::chrono::steady_clock::now();
  build.complete = BuildInParallel(platform_, reporter, project_path_.c_str(), output_path_.c_str(),
                                   options, &build.stats);
  build.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return build;
}

// A build starts once a quiet time passes without another change. But the first change after
// a quiet spell that leaves each file it names whole (written and closed, renamed into place,
// deleted) starts it at once: that is an editor's save, whose notifications come together, and
// the page waits for nothing else. Changes that came while the last build ran are a burst under
// way (a generator's): they always wait for the quiet, so that the burst gives one more build.
bool AuthorLoop::AwaitChange(std::string* err) {
  bool changed = false;
  bool during_build = true;  // the first look, at once: what came while the build ran
  bool unsure = false;
  std::unordered_set<std::string> open_writes;
  std::vector<FolderChange> changes;
  while (!stopped_) {
    changes.clear();
    // Without end until the first change; then until a quiet time passes without another.
    const int timeout = during_build ? 0 : changed ? options_.quiet_ms : -1;
    if (!watch_.Wait(timeout, &changes, err)) {
      listener_.Note("the watch failed: " + *err);
      return false;
    }
    const bool more = TakeChanges(changes, &open_writes, &unsure);
    if (changed && !more && !stopped_) return true;
    if (more && !changed && during_build) unsure = true;
    during_build = false;
    changed = changed || more;
    if (changed && !unsure && open_writes.empty() && !stopped_) return true;
  }
  return false;
}

void AuthorLoop::Touch(const FolderChange& change, const std::string& folded) {
  if (change.kind != ChangeKind::kWritten && change.kind != ChangeKind::kWriteClosed &&
      change.kind != ChangeKind::kCreated && change.kind != ChangeKind::kRenamedTo) {
    return;
  }
  const auto file = set_.folded_files.find(folded);
  if (file == set_.folded_files.end() || file->second.empty()) return;
  if (folded_touched_.insert(folded).second) {
    touched_.push_back(TouchedFile{file->second, change.path()});
  }
}

bool AuthorLoop::TakeChanges(const std::vector<FolderChange>& changes,
                             std::unordered_set<std::string>* open_writes, bool* unsure) {
  bool concerned = false;
  for (const FolderChange& change : changes) {
    if (!Concerns(set_, change)) continue;
    concerned = true;
    std::string path = FoldedPath(change.path());
    if (path == set_.folded_project) project_changed_ = true;
    Touch(change, path);
    switch (change.kind) {
      case ChangeKind::kWritten:
        written_.insert(path);
        open_writes->insert(std::move(path));
        break;
      case ChangeKind::kCreated:  // a file is written next, a folder filled
        open_writes->insert(std::move(path));
        break;
      case ChangeKind::kWriteClosed:
        written_.insert(path);
        open_writes->erase(path);
        break;
      case ChangeKind::kDeleted:
      case ChangeKind::kRenamedFrom:
      case ChangeKind::kRenamedTo:
        open_writes->erase(path);
        break;
      case ChangeKind::kFolderGone:
      case ChangeKind::kOverflow:
        *unsure = true;
        project_changed_ = true;
        break;
    }
  }
  return concerned;
}

}  // namespace vesk::build
