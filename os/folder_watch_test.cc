// The folder watch on the real file system: what an author's edits look like through it, the
// folders it follows as they come and go, Interrupt, and the polling fallback.
#include "os/folder_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "os/folder_watch_shared.h"
#include "tests/temp_dir.h"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Every wait for a change ends within this, so that a change never reported fails the test
// instead of hanging it.
constexpr int kPatienceMs = 10000;

// With no default case, a compiler that checks enum switches can point out a kind added without a
// word here. The "?" is reached only by a value outside the enum.
const char* KindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kWritten:
      return "written";
    case ChangeKind::kWriteClosed:
      return "write-closed";
    case ChangeKind::kCreated:
      return "created";
    case ChangeKind::kDeleted:
      return "deleted";
    case ChangeKind::kRenamedFrom:
      return "renamed-from";
    case ChangeKind::kRenamedTo:
      return "renamed-to";
    case ChangeKind::kFolderGone:
      return "folder-gone";
    case ChangeKind::kOverflow:
      return "overflow";
  }
  return "?";
}

// One line per change, so kCreated of new.htm in /t/site gives "created /t/site | new.htm". A
// kFolderGone line ends right after the bar, its name being empty.
std::string Describe(const std::vector<FolderChange>& changes) {
  std::string text;
  for (const FolderChange& change : changes) {
    text += std::string(KindName(change.kind)) + " " + change.folder + " | " + change.name + "\n";
  }
  return text.empty() ? "(none)\n" : text;
}

// All three parts must match exactly. The folder is compared as text, so it has to be spelled as
// it was given to SetFolders, or as the ancestor that stands in for it.
bool Has(const std::vector<FolderChange>& changes, ChangeKind kind, const std::string& folder,
         const std::string& name) {
  for (const FolderChange& change : changes) {
    if (change.kind == kind && change.folder == folder && change.name == name) return true;
  }
  return false;
}

// Searches the printed form, so a hit may come from the kind's word, the folder or the name. Give
// a text that none of the expected changes contains, or a check for its absence fails wrongly.
bool Mentions(const std::vector<FolderChange>& changes, const std::string& text) {
  return Describe(changes).find(text) != std::string::npos;
}

// Collects changes until one like the one given arrives, or kPatienceMs pass.
std::vector<FolderChange> WaitFor(FolderWatch& watch, ChangeKind kind, const std::string& folder,
                                  const std::string& name) {
  // Wait appends, so this holds everything from the first Wait to the batch with the awaited
  // change, including what came after it in that batch. The next WaitFor starts empty: a change
  // already returned here cannot be awaited again.
  std::vector<FolderChange> seen;
  const auto deadline = steady_clock::now() + milliseconds(kPatienceMs);
  while (!Has(seen, kind, folder, name)) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    // Must stop before Wait is called with a negative time, which would mean waiting without end.
    // The time left is worked out anew each round, so many unrelated changes cannot stretch the
    // total.
    if (left <= 0) break;
    std::string err;
    EXPECT_TRUE(watch.Wait(static_cast<int>(left), &seen, &err)) << err;
  }
  EXPECT_TRUE(Has(seen, kind, folder, name))
      << "waited for " << KindName(kind) << " " << folder << " | " << name << ", saw:\n"
      << Describe(seen);
  return seen;
}

// Returns null after a failed expectation, since gtest's ASSERT macros cannot be used in a
// function that returns a value. Callers therefore assert on the pointer before using it.
std::unique_ptr<FolderWatch> Open(const FolderWatchOptions& options = {}) {
  std::string err;
  std::unique_ptr<FolderWatch> watch = OpenFolderWatch(options, &err);
  EXPECT_NE(watch, nullptr) << err;
  return watch;
}

// The inotify watches this process holds, as the kernel lists them: what counts toward
// fs.inotify.max_user_watches.
int SystemWatches() {
  // The kernel writes one "inotify wd:" line per watch in the fdinfo of an inotify descriptor. All
  // of the process's descriptors are counted, so an exact number holds only while no other inotify
  // instance is open.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("inotify wd:", 0) == 0) ++count;
    }
  }
  return count;
}

// A failed assertion here leaves only this helper; the test that called it goes on.
void Rename(const std::string& from, const std::string& to) {
  ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

TEST(FolderWatchTest, ReportsAnAuthorsEditsByTheFilesName) {
  struct Case {
    const char* what;
    std::function<void(const test::TempDir&)> edit;
    ChangeKind kind;
    const char* name;
  };
  // One edit may cause several changes, and WaitFor passes over those not asked for. The first two
  // cases make the same write and await different kinds from it; the editor's save also reports
  // its temporary file before the rename.
  const Case cases[] = {
      {"a write", [](const test::TempDir& d) { d.Write("site/page.htm", "<p>new</p>"); },
       ChangeKind::kWritten, "page.htm"},
      {"a write, the file then closed",
       [](const test::TempDir& d) { d.Write("site/page.htm", "<p>new</p>"); },
       ChangeKind::kWriteClosed, "page.htm"},
      {"a new file", [](const test::TempDir& d) { d.Write("site/new.htm", "<p>"); },
       ChangeKind::kCreated, "new.htm"},
      {"a deletion", [](const test::TempDir& d) { std::filesystem::remove(d / "site/page.htm"); },
       ChangeKind::kDeleted, "page.htm"},
      // How editors save: the new text in a temporary file, renamed over the old one.
      {"an editor's save",
       [](const test::TempDir& d) {
         d.Write("site/.page.htm.swp", "<p>saved</p>");
         Rename(d / "site/.page.htm.swp", d / "site/page.htm");
       },
       ChangeKind::kRenamedTo, "page.htm"},
      {"a rename away",
       [](const test::TempDir& d) { Rename(d / "site/page.htm", d / "site/page.old"); },
       ChangeKind::kRenamedFrom, "page.htm"},
      {"a new folder", [](const test::TempDir& d) { d.Write("site/images/logo.gif", "GIF"); },
       ChangeKind::kCreated, "images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and watch for each case, with page.htm made before the watch starts, so no
    // change is left over from the case before or from the setup.
    test::TempDir dir;
    dir.Write("site/page.htm", "<p>old</p>");
    auto watch = Open();
    ASSERT_NE(watch, nullptr);
    watch->SetFolders({dir / "site"});
    // A polling watch without a file list would report nothing, and the case would run to its full
    // patience; this stops at once and prints the reason.
    ASSERT_FALSE(watch->polling()) << watch->polling_reason();
    c.edit(dir);
    WaitFor(*watch, c.kind, dir / "site", c.name);
  }
}

// A folder's changes reach the caller only while the folder is listed. Each test ends with a
// change in a watched folder: the watch reports in order, so anything not reported by then
// never will be.
TEST(FolderWatchTest, ReportsOnlyTheFoldersListed) {
  test::TempDir dir;
  dir.Write("site/page.htm", "");
  dir.Write("other/page.htm", "");
  dir.Write("site/sub/page.htm", "");
  auto watch = Open();
  ASSERT_NE(watch, nullptr);
  watch->SetFolders({dir / "site", dir / "other"});
  dir.Write("other/first.htm", "");
  // Shows that "other" really was watched. Without this, its silence after being dropped would
  // prove nothing.
  WaitFor(*watch, ChangeKind::kCreated, dir / "other", "first.htm");

  ASSERT_EQ(SystemWatches(), 2);
  // Events of "other" still queued at this point are dropped as well: their descriptor is no
  // longer among the watches when they are read.
  watch->SetFolders({dir / "site"});
  EXPECT_EQ(SystemWatches(), 1) << "the folder dropped keeps its watch";
  dir.Write("other/second.htm", "");
  dir.Write("site/sub/page.htm", "<p>");  // a folder below a watched one is not watched
  dir.Write(".sibling", "");
  dir.Write("site/marker", "");
  std::vector<FolderChange> seen = WaitFor(*watch, ChangeKind::kCreated, dir / "site", "marker");
  EXPECT_FALSE(Mentions(seen, "other")) << Describe(seen);
  EXPECT_FALSE(Mentions(seen, "sub/")) << Describe(seen);
  EXPECT_FALSE(Mentions(seen, "sibling")) << Describe(seen);
}

TEST(FolderWatchTest, FollowsAFolderDeletedAndMadeAgain) {
  test::TempDir dir;
  dir.Write("site/page.htm", "");
  auto watch = Open();
  ASSERT_NE(watch, nullptr);
  watch->SetFolders({dir / "site"});
  std::filesystem::remove_all(dir / "site");
  // The wait has to come before the folder is made again. The watch moves to the folder above
  // inside Wait, after reading the events; were "site" back by then, it would be watched directly
  // and its creation never reported.
  WaitFor(*watch, ChangeKind::kFolderGone, dir / "site", "");

  // Now awaited from the folder above, which reports the folder's return and nothing else.
  dir.Write("unrelated.htm", "");
  ASSERT_EQ(mkdir((dir / "site").c_str(), 0700), 0);
  // The change carries the folder above, not the listed one. The same Wait puts a watch on the new
  // "site", so the write that follows is seen there.
  std::vector<FolderChange> seen = WaitFor(*watch, ChangeKind::kCreated, dir.path(), "site");
  EXPECT_FALSE(Mentions(seen, "unrelated")) << Describe(seen);
  dir.Write("site/page.htm", "");
  WaitFor(*watch, ChangeKind::kCreated, dir / "site", "page.htm");
}

TEST(FolderWatchTest, FollowsAFolderRenamedAway) {
  test::TempDir dir;
  dir.Write("site/page.htm", "");
  auto watch = Open();
  ASSERT_NE(watch, nullptr);
  watch->SetFolders({dir / "site"});
  Rename(dir / "site", dir / "site.old");
  // An inotify watch stays with the folder itself, not its name. On this event the listed path is
  // looked up again, is missing, and the old descriptor is removed; otherwise writes in site.old
  // would be reported as changes in "site".
  WaitFor(*watch, ChangeKind::kFolderGone, dir / "site", "");
  // The folder under its old watch is no longer the one listed.
  dir.Write("site.old/page.htm", "<p>");
  ASSERT_EQ(mkdir((dir / "site").c_str(), 0700), 0);
  std::vector<FolderChange> seen = WaitFor(*watch, ChangeKind::kCreated, dir.path(), "site");
  EXPECT_FALSE(Mentions(seen, "page.htm")) << Describe(seen);
}

TEST(FolderWatchTest, WatchesAMissingFolderFromItsNearestAncestor) {
  test::TempDir dir;
  auto watch = Open();
  ASSERT_NE(watch, nullptr);
  // Neither "site" nor "images" exists, so the search climbs twice and ends at the temporary
  // folder, awaiting only the name "site" there. That is why "elsewhere" goes unreported.
  watch->SetFolders({dir / "site/images"});
  ASSERT_FALSE(watch->polling()) << watch->polling_reason();
  dir.Write("elsewhere/page.htm", "");
  ASSERT_EQ(mkdir((dir / "site").c_str(), 0700), 0);
  // Each level is waited for before the next is made. With both made first, the watch would go
  // straight to site/images and the creation of "images" would not be reported.
  std::vector<FolderChange> seen = WaitFor(*watch, ChangeKind::kCreated, dir.path(), "site");
  EXPECT_FALSE(Mentions(seen, "elsewhere")) << Describe(seen);
  ASSERT_EQ(mkdir((dir / "site/images").c_str(), 0700), 0);
  WaitFor(*watch, ChangeKind::kCreated, dir / "site", "images");
  dir.Write("site/images/logo.gif", "GIF");
  WaitFor(*watch, ChangeKind::kCreated, dir / "site/images", "logo.gif");
}

TEST(FolderWatchTest, InterruptWakesAWaitOrTheNextOne) {
  struct Case {
    const char* what;
    bool before;  // interrupted before the Wait starts, else while it waits
  };
  for (const Case& c : {Case{"while waiting", false}, Case{"before waiting", true}}) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    auto watch = Open();
    ASSERT_NE(watch, nullptr);
    watch->SetFolders({dir.path()});
    // The interrupt stays in the eventfd's counter until a Wait reads it, so one sent early is not
    // lost.
    if (c.before) watch->Interrupt();
    std::thread interrupter([&] {
      if (c.before) return;
      // Time for the Wait to begin. Should it begin later still, the interrupt is kept for it and
      // the case passes all the same.
      std::this_thread::sleep_for(milliseconds(100));
      watch->Interrupt();
    });
    const auto start = steady_clock::now();
    std::vector<FolderChange> changes;
    std::string err;
    // Wait returns true both when interrupted and when its time has passed, so only the time taken
    // tells the two apart.
    const bool waited = watch->Wait(kPatienceMs, &changes, &err);
    const auto waited_ms =
        std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    // The thread uses the watch by reference and must end before the watch does. Nothing between
    // its start and this join may leave the scope, since destroying a joinable thread ends the
    // program.
    interrupter.join();
    EXPECT_TRUE(waited) << err;
    EXPECT_TRUE(changes.empty()) << Describe(changes);
    EXPECT_LT(waited_ms, kPatienceMs) << "the Wait ran to its timeout";
  }
}

TEST(FolderWatchTest, TimesOutWithNoChanges) {
  test::TempDir dir;
  auto watch = Open();
  ASSERT_NE(watch, nullptr);
  watch->SetFolders({dir.path()});
  std::vector<FolderChange> changes;
  std::string err;
  // Running out of time is not a failure: true, with nothing appended and `err` unused.
  EXPECT_TRUE(watch->Wait(50, &changes, &err)) << err;
  EXPECT_TRUE(changes.empty()) << Describe(changes);
}

// The fallback, reached as asked and at a limit of watches, looks at the listed files.
TEST(FolderWatchTest, PollsTheFilesWhenItCannotWatch) {
  struct Case {
    const char* what;
    FolderWatchOptions options;
    const char* reason;
  };
  FolderWatchOptions asked;
  asked.poll = true;
  asked.poll_interval_ms = 100;
  // This one starts with inotify and turns to polling inside SetFolders: the first folder takes
  // the only watch allowed, the second goes past the limit.
  FolderWatchOptions limited;
  limited.max_watches = 1;
  limited.poll_interval_ms = 100;
  const Case cases[] = {
      {"asked", asked, "polling was asked for; watching by looking at the files every 100 ms"},
      {"at the limit", limited,
       "the limit of 1 folder watches given to this watch is reached; watching by looking at the "
       "files every 100 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.Write("site/page.htm", "<p>old</p>");
    dir.Write("images/gone.gif", "GIF");
    auto watch = Open(c.options);
    ASSERT_NE(watch, nullptr);
    watch->SetFolders({dir / "site", dir / "images"});
    // Must come before the edits, as changes are counted from what the files are at this call.
    // later.htm is remembered as missing, so that its appearance counts as a creation.
    watch->SetFiles({dir / "site/page.htm", dir / "site/later.htm", dir / "images/gone.gif"});
    ASSERT_TRUE(watch->polling());
    EXPECT_EQ(watch->polling_reason(), c.reason);

    // The new text differs in length each time (10, 12, then 13 bytes), so the size in the file's
    // identity changes even if the file system's timestamps are too coarse to.
    dir.Write("site/page.htm", "<p>newer</p>");
    WaitFor(*watch, ChangeKind::kWritten, dir / "site", "page.htm");
    dir.Write("site/later.htm", "");
    WaitFor(*watch, ChangeKind::kCreated, dir / "site", "later.htm");
    std::filesystem::remove(dir / "images/gone.gif");
    WaitFor(*watch, ChangeKind::kDeleted, dir / "images", "gone.gif");
    dir.Write("site/unlisted.htm", "");
    // A look goes through the whole list, so once this later write is reported, a change to
    // unlisted.htm would have shown too.
    dir.Write("site/page.htm", "<p>newest</p>");
    std::vector<FolderChange> seen =
        WaitFor(*watch, ChangeKind::kWritten, dir / "site", "page.htm");
    EXPECT_FALSE(Mentions(seen, "unlisted")) << Describe(seen);
  }
}

TEST(FolderWatchTest, PollingInterruptedStillWakes) {
  FolderWatchOptions options;
  options.poll = true;
  auto watch = Open(options);
  ASSERT_NE(watch, nullptr);
  // No files are listed, so only the interrupt can end the Wait early. The eventfd is polled in
  // this mode too, while the inotify slot is -1, which poll ignores.
  watch->Interrupt();
  const auto start = steady_clock::now();
  std::vector<FolderChange> changes;
  std::string err;
  EXPECT_TRUE(watch->Wait(kPatienceMs, &changes, &err)) << err;
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count(),
            kPatienceMs);
}

TEST(FolderWatchPathTest, FindsTheFolderAboveAMissingOne) {
  struct Case {
    const char* path;
    const char* separators;
    bool has_parent;
    const char* parent;
    const char* name;
  };
  // Only text is examined, so Windows paths can be checked on any system by passing their
  // separators. Trailing and doubled separators are skipped, but a root keeps its own: "C:\site"
  // gives "C:\", as "C:" alone means the current folder on that drive.
  const Case cases[] = {
      {"/work/site/images", "/", true, "/work/site", "images"},
      {"/work/site/images//", "/", true, "/work/site", "images"},
      {"site//images", "/", true, "site", "images"},
      {"/site", "/", true, "/", "site"},
      {"site", "/", true, ".", "site"},
      {"/", "/", false, "", ""},
      {".", "/", false, "", ""},
      {"", "/", false, "", ""},
      {"C:\\work\\site", "/\\", true, "C:\\work", "site"},
      {"C:\\site", "/\\", true, "C:\\", "site"},
      {"C:/site/", "/\\", true, "C:/", "site"},
      {"C:\\", "/\\", false, "", ""},
      {"C:", "/\\", false, "", ""},
      {"\\\\host\\share\\site", "/\\", true, "\\\\host\\share", "site"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string parent, name;
    ASSERT_EQ(ParentFolder(c.path, c.separators, &parent, &name), c.has_parent);
    if (!c.has_parent) continue;
    EXPECT_EQ(parent, c.parent);
    EXPECT_EQ(name, c.name);
  }
}

TEST(FolderWatchPathTest, JoinsAChangesFolderAndName) {
  struct Case {
    const char* folder;
    const char* name;
    const char* path;
  };
  // The '/' is added only between two non-empty parts, and not after a folder that already ends in
  // a separator: "/" and "site" give "/site", not "//site".
  const Case cases[] = {
      {"site", "page.htm", "site/page.htm"},
      {"/", "site", "/site"},
      {"C:\\", "site", "C:\\site"},
      {"", "page.htm", "page.htm"},  // a polled file named without a folder
      {"site", "", "site"},          // the folder itself
  };
  for (const Case& c : cases) {
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ((FolderChange{ChangeKind::kWritten, c.folder, c.name}.path()), c.path);
  }
}

}  // namespace
}  // namespace vesk
