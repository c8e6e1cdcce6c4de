// The author's loop over a scripted watch: which changes start a build, how bursts coalesce, and
// that a source the watch saw written is read again whatever its identity says.
#include "builder/author_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "builder/cache.h"
#include "tests/package_reader.h"
#include "tests/temp_dir.h"

namespace vesk::build {
namespace {

using test::TempDir;

// Hands out the scripted batches of changes, one per Wait that waits (a look without waiting,
// after a build, sees nothing: the batches come later); once they are out, stops the loop.
// Counts the quiet times waited out: the waits of the loop's quiet time that ended empty.
class ScriptedWatch : public FolderWatch {
 public:
  std::deque<std::vector<FolderChange>> batches;
  AuthorLoop* loop = nullptr;
  std::vector<std::string> folders;
  int folder_lists = 0;  // SetFolders calls
  int quiet_times = 0;

  void SetFolders(const std::vector<std::string>& given) override {
    folders = given;
    ++folder_lists;
  }
  void SetFiles(const std::vector<std::string>&) override {}
  bool Wait(int timeout_ms, std::vector<FolderChange>* changes, std::string*) override {
    if (timeout_ms == 0) return true;
    if (timeout_ms == LoopOptions().quiet_ms && !batches.empty() && batches.front().empty()) {
      ++quiet_times;
    }
    if (batches.empty()) {
      loop->Stop();
      return true;
    }
    *changes = std::move(batches.front());
    batches.pop_front();
    return true;
  }
  void Interrupt() override {}
  bool polling() const override { return false; }
  const std::string& polling_reason() const override { return reason_; }

 private:
  std::string reason_;
};

class CountingListener : public LoopListener {
 public:
  std::vector<LoopBuild> builds;
  std::function<void(uint64_t)> on_start;

  std::atomic<size_t> finished{0};

  BuildReporter& Reporter() override { return quiet_; }
  void Started(uint64_t number) override {
    if (on_start) on_start(number);
  }
  void Finished(const LoopBuild& build) override {
    builds.push_back(build);
    ++finished;
  }
  void Note(const std::string&) override {}

 private:
  class Quiet : public BuildReporter {
    void BuildStarted(bool) override {}
    void ProjectNotOpened() override {}
    void FileStarted(const char*) override {}
    void FileNotOpened(const char*) override {}
    void FileSized(uint64_t) override {}
    void FilePlaced(uint64_t) override {}
    void LoopEnded() override {}
    void IndexNotWritten() override {}
    void Built(const char*, uint64_t, uint64_t) override {}
    void Failure(const char*, const char*, const std::string&) override {}
  } quiet_;
};

FolderChange Change(ChangeKind kind, const std::string& folder, const std::string& name) {
  return FolderChange{kind, folder, name};
}

class AuthorLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("p.hhp", "[FILES]\nindex.htm\nPages\\A.htm\nmissing\\new.htm\n");
    dir_.Write("index.htm", std::string(400, 'i'));
    dir_.Write("pages/a.htm", std::string(400, 'a'));
    dir_.Write("missing/new.htm", "");
    std::remove((dir_ / "missing/new.htm").c_str());
    std::remove((dir_ / "missing").c_str());
  }

  // Runs the loop over `batches`; the builds it made.
  std::vector<LoopBuild> Run(std::deque<std::vector<FolderChange>> batches) {
    ScriptedWatch watch;
    watch.batches = std::move(batches);
    CountingListener listener;
    listener.on_start = on_start_;
    AuthorLoop loop(*platform_, dir_ / "p.hhp", dir_ / "p.vesk", LoopOptions(), watch, listener);
    watch.loop = &loop;
    std::string err;
    EXPECT_TRUE(loop.Run(&err)) << err;
    folders_ = watch.folders;
    folder_lists_ = watch.folder_lists;
    quiet_times_ = watch.quiet_times;
    return listener.builds;
  }

  TempDir dir_;
  std::unique_ptr<Platform> platform_ = NewPlatform();
  std::function<void(uint64_t)> on_start_;
  std::vector<std::string> folders_;
  int folder_lists_ = 0;
  int quiet_times_ = 0;
};

TEST_F(AuthorLoopTest, WhatConcernsTheProject) {
  const WatchSet set =
      ReadWatchSet(*platform_, (dir_ / "p.hhp").c_str(), (dir_ / "p.vesk").c_str());
  const std::string d = dir_.path();
  const struct {
    FolderChange change;
    bool concerns;
  } cases[] = {
      {Change(ChangeKind::kWritten, d, "index.htm"), true},
      {Change(ChangeKind::kRenamedTo, d, "INDEX.HTM"), true},  // names find files in any case
      {Change(ChangeKind::kWritten, d + "/pages", "a.htm"), true},
      {Change(ChangeKind::kDeleted, d, "p.hhp"), true},
      {Change(ChangeKind::kCreated, d, "missing"), true},  // a folder on the way to a listed file
      {Change(ChangeKind::kCreated, d + "/missing", "new.htm"), true},
      {Change(ChangeKind::kWritten, d + "/pages", "a.htm.swp"), false},  // an editor's own
      {Change(ChangeKind::kWritten, d, "p.vesk"), false},                // the loop's own writes
      {Change(ChangeKind::kCreated, d, "p.vesk.1234.tmp"), false},
      {Change(ChangeKind::kWritten, d, "p.vesk.cache"), false},
      {Change(ChangeKind::kOverflow, "", ""), true},
      {Change(ChangeKind::kFolderGone, d + "/pages", ""), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Concerns(set, c.change), c.concerns) << c.change.path();
  }
}

TEST_F(AuthorLoopTest, WatchesEachFolderOnceAndFollowsTheProject) {
  dir_.Write("p.hhp", "[FILES]\nindex.htm\npages\\a.htm\nPAGES\\b.htm\n");
  Run({});
  std::vector<std::string> folded;
  for (const std::string& folder : folders_) folded.push_back(FoldedPath(folder));
  std::sort(folded.begin(), folded.end());
  EXPECT_EQ(folded,
            (std::vector<std::string>{FoldedPath(dir_.path()), FoldedPath(dir_ / "pages")}));
}

// The watch set is read from the project again only when the project (or what may hide a
// change to it) changed.
TEST_F(AuthorLoopTest, TheProjectIsReadForTheWatchOnlyWhenItChanged) {
  const std::string d = dir_.path();
  const struct {
    const char* what;
    FolderChange change;
    int folder_lists;
  } cases[] = {
      {"a page", Change(ChangeKind::kRenamedTo, d, "index.htm"), 1},
      {"the project", Change(ChangeKind::kRenamedTo, d, "P.HHP"), 2},
      {"changes dropped", Change(ChangeKind::kOverflow, "", ""), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run({{c.change}, {}}).size(), 2u);
    EXPECT_EQ(folder_lists_, c.folder_lists);
  }
}

TEST_F(AuthorLoopTest, BurstsCoalesceAndOwnWritesStartNothing) {
  const std::string d = dir_.path();
  std::vector<FolderChange> burst;
  for (int i = 0; i < 140; ++i) burst.push_back(Change(ChangeKind::kWritten, d, "index.htm"));
  const struct {
    const char* what;
    std::deque<std::vector<FolderChange>> batches;
    size_t builds;
  } cases[] = {
      {"nothing", {}, 1},
      {"only the loop's own writes and unlisted files",
       {{Change(ChangeKind::kWritten, d, "p.vesk"), Change(ChangeKind::kWritten, d, "x.txt")}},
       1},
      {"a burst of writes, then quiet", {burst, {}}, 2},
      {"a burst over three batches within the quiet time", {burst, burst, burst, {}}, 2},
      {"two edits with quiet between", {burst, {}, burst, {}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.batches).size(), c.builds);
  }
}

// An editor's save leaves its file whole in the batch that reports it: built at once, where a
// write still open (or what may hide other changes) waits for the quiet time.
TEST_F(AuthorLoopTest, ASaveThatLeavesItsFilesWholeIsBuiltAtOnce) {
  const std::string d = dir_.path();
  const FolderChange written = Change(ChangeKind::kWritten, d, "index.htm");
  const FolderChange closed = Change(ChangeKind::kWriteClosed, d, "index.htm");
  const struct {
    const char* what;
    std::deque<std::vector<FolderChange>> batches;
    int quiet_times;
  } cases[] = {
      {"renamed over the old file",
       {{Change(ChangeKind::kCreated, d, "index.htm.tmp"),
         Change(ChangeKind::kRenamedFrom, d, "index.htm.tmp"),
         Change(ChangeKind::kRenamedTo, d, "index.htm")},
        {}},
       0},
      {"written and closed", {{written, written, closed}, {}}, 0},
      {"written, closed in the next batch", {{written}, {closed}, {}}, 0},
      {"created, written and closed",
       {{Change(ChangeKind::kCreated, d + "/pages", "a.htm"),
         Change(ChangeKind::kWritten, d + "/pages", "a.htm"),
         Change(ChangeKind::kWriteClosed, d + "/pages", "a.htm")},
        {}},
       0},
      {"deleted", {{Change(ChangeKind::kDeleted, d, "index.htm")}, {}}, 0},
      {"written, never closed (Windows says nothing of closes)", {{written}, {}}, 1},
      {"one file closed, another still open",
       {{closed, Change(ChangeKind::kWritten, d + "/pages", "a.htm")}, {}},
       1},
      {"a folder created", {{Change(ChangeKind::kCreated, d, "missing")}, {}}, 1},
      {"changes dropped by the system", {{Change(ChangeKind::kOverflow, "", "")}, {}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.batches).size(), 2u);
    EXPECT_EQ(quiet_times_, c.quiet_times);
  }
}

TEST_F(AuthorLoopTest, FailedBuildsSayWhyAndTheNextOneRecovers) {
  dir_.Write("missing/new.htm", "now here");
  std::remove((dir_ / "pages/a.htm").c_str());
  on_start_ = [this](uint64_t number) {
    if (number == 2) dir_.Write("pages/a.htm", "back");
  };
  const std::vector<LoopBuild> builds =
      Run({{Change(ChangeKind::kCreated, dir_ / "pages", "a.htm")}, {}});
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_FALSE(builds[0].complete);
  EXPECT_EQ(builds[0].failed_line, "Pages\\A.htm");
  ASSERT_FALSE(builds[0].failures.empty());
  EXPECT_EQ(builds[0].failures.front(), "Error: failed to open file [Pages\\A.htm].");
  EXPECT_TRUE(builds[1].complete);
  EXPECT_TRUE(builds[1].failures.empty());
}

// Over the system's own watch: a change while a build runs is seen when it ends, and gives
// exactly one more build, however many files it touched.
TEST_F(AuthorLoopTest, AChangeDuringABuildGivesExactlyOneMore) {
  std::string err;
  const std::unique_ptr<FolderWatch> watch = OpenFolderWatch(FolderWatchOptions(), &err);
  ASSERT_NE(watch, nullptr) << err;
  dir_.Write("missing/new.htm", "new");
  CountingListener listener;
  listener.on_start = [this](uint64_t number) {
    if (number != 2) return;
    dir_.Write("index.htm", "written while build 2 runs");
    dir_.Write("pages/a.htm", "this one too");
  };
  AuthorLoop loop(*platform_, dir_ / "p.hhp", dir_ / "p.vesk", LoopOptions(), *watch, listener);
  bool ran = false;
  std::thread runner([&] { ran = loop.Run(&err); });
  const auto await_builds = [&](size_t n) {
    for (int i = 0; i < 200 && listener.finished < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return listener.finished >= n;
  };
  EXPECT_TRUE(await_builds(1));
  dir_.Write("index.htm", "edited");
  EXPECT_TRUE(await_builds(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // time for a fourth, were there one
  loop.Stop();
  runner.join();
  EXPECT_TRUE(ran) << err;
  EXPECT_EQ(listener.finished, 3u);
}

// A source changed without its identity moving (a write through a shared mapping keeps the
// times): once the watch names it as written it is read again, not copied from the previous
// package. The change is made, then the cache told that the source it recorded is the one on
// disk now, dated so that nothing counts as racily clean.
TEST_F(AuthorLoopTest, WrittenSourcesAreReadAgainWhateverTheirIdentity) {
  dir_.Write("missing/new.htm", "new");
  const std::string index = dir_ / "index.htm";
  const std::string cache_path = dir_ / "p.vesk.cache";
  on_start_ = [&](uint64_t number) {
    if (number != 2) return;
    dir_.Write("index.htm", std::string(400, 'j'));  // the same size
    CacheContents cache;
    std::string why;
    ASSERT_TRUE(ParseCache(test::ReadFileBytes(cache_path), &cache, &why)) << why;
    cache.started_ns += 10'000'000'000;
    for (CacheRecord& record : cache.records) {
      if (FoldedPath(record.source) == FoldedPath(index)) {
        ASSERT_EQ(StatIdentity(index.c_str(), &record.identity), FileKind::kRegular);
      }
    }
    test::WriteFileBytes(cache_path, SerializeCache(cache));
  };
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named by the watch" : "not named");
    dir_.Write("index.htm", std::string(400, 'i'));
    std::remove(cache_path.c_str());
    std::vector<FolderChange> changes = {Change(ChangeKind::kWritten, dir_.path(), "x.htm")};
    if (named) changes.push_back(Change(ChangeKind::kWritten, dir_.path(), "index.htm"));
    changes.push_back(Change(ChangeKind::kWritten, dir_.path(), "p.hhp"));
    const std::vector<LoopBuild> builds = Run({changes, {}});
    ASSERT_EQ(builds.size(), 2u);
    ASSERT_TRUE(builds[1].complete);
    test::ReadPackage package;
    ASSERT_EQ(test::ParsePackage(test::ReadFileBytes(dir_ / "p.vesk"), &package), "");
    ASSERT_FALSE(package.entries.empty());
    // Not named, the old bytes stay: the limit the watch's names lift.
    EXPECT_EQ(package.entries[0].data, std::string(400, named ? 'j' : 'i'));
  }
}

}  // namespace
}  // namespace vesk::build
