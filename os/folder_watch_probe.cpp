// Checks the folder watch on the system it runs on, for the Windows build under Wine (the
// native build has os/folder_watch_test.cc): an author's edits in a temporary folder are seen,
// Interrupt wakes a Wait, and the polling fallback sees a file change. Prints a line per check;
// exits 0 when all passed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "os/files.h"  // ProcessId
#include "os/folder_watch.h"
#include "os/threads.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Every wait ends within this, so that a change never reported fails the probe.
constexpr int kPatienceMs = 10000;

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Waits until `name` in `folder` changes as `kind` says, or kPatienceMs pass.
bool Sees(FolderWatch& watch, ChangeKind kind, const std::string& folder, const std::string& name) {
  // One deadline covers the whole call, so unrelated changes that end a Wait early cannot stretch
  // the total past kPatienceMs.
  const auto deadline = steady_clock::now() + milliseconds(kPatienceMs);
  std::vector<FolderChange> changes;
  for (;;) {
    // Wait appends, so this scan covers all the changes gathered in this call; on the first pass
    // there are none. Whatever arrived with the match is dropped on return and cannot satisfy a
    // later Sees.
    for (const FolderChange& change : changes) {
      if (change.kind == kind && change.folder == folder && change.name == name) return true;
    }
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    // Wait takes a negative time as no limit, so the loop has to stop before passing one on.
    if (left <= 0) return false;
    std::string err;
    // True also covers a time-out and an Interrupt, so the loop looks for the change again rather
    // than take true as success.
    if (!watch.Wait(static_cast<int>(left), &changes, &err)) {
      std::printf("  Wait: %s\n", err.c_str());
      return false;
    }
  }
}

bool Check(bool passed, const char* what) {
  std::printf("%s: %s\n", passed ? "ok" : "FAILED", what);
  return passed;
}

std::unique_ptr<FolderWatch> Open(const FolderWatchOptions& options) {
  std::string err;
  std::unique_ptr<FolderWatch> watch = OpenFolderWatch(options, &err);
  if (watch == nullptr) std::printf("OpenFolderWatch: %s\n", err.c_str());
  return watch;
}

// The steps share one watch and one folder and build on each other: new.htm is made by one and
// deleted by a later one, so their order matters.
bool WatchesEdits(const std::filesystem::path& root) {
  const std::string site = (root / "site").string();
  std::filesystem::create_directories(site);
  WriteFile(root / "site" / "page.htm", "<p>old</p>");
  auto watch = Open({});
  if (watch == nullptr) return false;
  watch->SetFolders({site});
  // No files are given to this watch, so a polling one would have nothing to look at and the waits
  // below would run to their end.
  if (!Check(!watch->polling(), "the folder is watched")) {
    std::printf("  %s\n", watch->polling_reason().c_str());
    return false;
  }
  bool passed = true;
  WriteFile(root / "site" / "page.htm", "<p>new</p>");
  passed &= Check(Sees(*watch, ChangeKind::kWritten, site, "page.htm"), "a write");
  WriteFile(root / "site" / "new.htm", "<p>");
  passed &= Check(Sees(*watch, ChangeKind::kCreated, site, "new.htm"), "a new file");
  WriteFile(root / "site" / "page.tmp", "<p>saved</p>");
  std::filesystem::rename(root / "site" / "page.tmp", root / "site" / "page.htm");
  passed &= Check(Sees(*watch, ChangeKind::kRenamedTo, site, "page.htm"), "an editor's save");
  std::filesystem::remove(root / "site" / "new.htm");
  passed &= Check(Sees(*watch, ChangeKind::kDeleted, site, "new.htm"), "a deletion");

  // A missing folder is awaited from the one above it.
  watch->SetFolders({site, (root / "site" / "images").string()});
  std::filesystem::create_directory(root / "site" / "images");
  passed &= Check(Sees(*watch, ChangeKind::kCreated, site, "images"), "a missing folder made");
  // Wait opens the new folder before it returns the change that announced it, so images has its
  // own watch by now; a file written before that could be missed.
  WriteFile(root / "site" / "images" / "logo.gif", "GIF");
  passed &=
      Check(Sees(*watch, ChangeKind::kCreated, (root / "site" / "images").string(), "logo.gif"),
            "a file in the folder made");

  ThreadGroup interrupter;
  interrupter.Start(1, [&] {
    std::this_thread::sleep_for(milliseconds(100));
    watch->Interrupt();
  });
  const auto start = steady_clock::now();
  std::vector<FolderChange> changes;
  std::string err;
  const bool waited = watch->Wait(kPatienceMs, &changes, &err);
  const auto waited_ms =
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  // The thread uses `watch` by reference, so it has to end before this function returns and
  // destroys the watch.
  interrupter.Join();
  // Wait returns true at its time-out as well; the elapsed time is what tells the two apart.
  passed &= Check(waited && waited_ms < kPatienceMs, "Interrupt wakes a Wait");
  return passed;
}

bool PollsAtTheLimit(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "a");
  std::filesystem::create_directories(root / "b");
  WriteFile(root / "a" / "page.htm", "<p>old</p>");
  FolderWatchOptions options;
  options.max_watches = 1;
  options.poll_interval_ms = 100;
  auto watch = Open(options);
  if (watch == nullptr) return false;
  // Folder a takes the one watch allowed; b then meets the limit, and the whole watch, a included,
  // turns to polling.
  watch->SetFolders({(root / "a").string(), (root / "b").string()});
  watch->SetFiles({(root / "a" / "page.htm").string()});
  if (!Check(watch->polling(), "past the limit of watches, the watch polls")) return false;
  std::printf("  %s\n", watch->polling_reason().c_str());
  WriteFile(root / "a" / "page.htm", "<p>newer</p>");
  return Check(Sees(*watch, ChangeKind::kWritten, (root / "a").string(), "page.htm"),
               "a polled file written");
}

int Run() {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::temp_directory_path(error) /
                                     ("vesk-watch-probe-" + std::to_string(ProcessId()));
  // create_directories also returns false for a folder already there, so a leftover one with this
  // process id is refused, not reused.
  if (error || !std::filesystem::create_directories(root, error)) {
    std::printf("cannot make %s: %s\n", root.string().c_str(), error.message().c_str());
    return 1;
  }
  // & rather than && runs both checks even when one fails. They use separate folders, so either
  // may run first, and each closes its watch on return, before the folders are removed.
  const bool passed = WatchesEdits(root) & PollsAtTheLimit(root / "polled");
  std::filesystem::remove_all(root, error);
  return passed ? 0 : 1;
}

}  // namespace
}  // namespace vesk

int main() { return vesk::Run(); }
