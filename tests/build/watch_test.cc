// vesk build --watch as a program, over the system's own watch: a generator's burst of writes
// gives one or two builds, and SIGTERM in the middle of a build ends it cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/package_reader.h"
#include "tests/serve/serve_process.h"
#include "tests/temp_dir.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits up to 20 s for `what` to have been said `times` times on standard error.
bool AwaitSaid(const ServeProcess& process, const std::string& what, size_t times) {
  for (int i = 0; i < 400; ++i) {
    if (Count(process.Errors(), what) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A project of `pages` pages of `bytes` bytes each, as a documentation generator writes one.
void WriteProject(const TempDir& dir, int pages, size_t bytes, char fill) {
  std::string files;
  for (int i = 0; i < pages; ++i) {
    const std::string name = "page" + std::to_string(i) + ".htm";
    std::string text = "<p>" + name + "</p>";
    while (text.size() < bytes) text += std::string(1, fill) + std::to_string(text.size() * 7919);
    dir.Write("html/" + name, text);
    files += "html\\" + name + "\n";
  }
  dir.Write("p.hhp", "[OPTIONS]\nCompiled file=p.vesk\n[FILES]\n" + files);
}

std::vector<std::string> Temporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& item : fs::directory_iterator(dir.path())) {
    if (item.path().extension() == ".tmp") found.push_back(item.path().filename().string());
  }
  return found;
}

TEST(WatchTest, ABurstOfWritesGivesOneOrTwoBuilds) {
  TempDir dir;
  WriteProject(dir, 140, 3000, 'a');
  ServeProcess watch({"build", dir / "p.hhp", "--watch"}, dir / "err.txt");
  ASSERT_TRUE(AwaitSaid(watch, "vesk build: build 1 complete", 1)) << watch.Errors();
  WriteProject(dir, 140, 3000, 'b');  // every page rewritten, as a generator's run does
  ASSERT_TRUE(AwaitSaid(watch, "vesk build: build 2 complete", 1)) << watch.Errors();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string said = watch.Errors();
  EXPECT_LE(Count(said, "vesk build: build "), 3u) << said;
  EXPECT_EQ(watch.Stop(), 0);
  ReadPackage package;
  ASSERT_EQ(ParsePackage(ReadFileBytes(dir / "p.vesk"), &package), "");
  ASSERT_EQ(package.entries.size(), 140u);
  for (const ReadEntry& entry : package.entries) {
    EXPECT_NE(entry.data.find('b'), std::string::npos) << entry.name;
  }
}

// Stopped while a build of some 30 MB is under way: that build is finished, the exit status
// is 0, no temporary is left, and the package is complete.
TEST(WatchTest, SigtermInTheMiddleOfABuildEndsCleanly) {
  TempDir dir;
  WriteProject(dir, 120, 256 * 1024, 'a');
  ServeProcess watch({"build", dir / "p.hhp", "--watch", "--no-cache"}, dir / "err.txt");
  ASSERT_TRUE(AwaitSaid(watch, "vesk build: build 1 complete", 1)) << watch.Errors();
  dir.Write("html/page0.htm", "<p>changed</p>");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the quiet time
  EXPECT_EQ(watch.Stop(), 0) << watch.Errors();
  EXPECT_EQ(Temporaries(dir), std::vector<std::string>()) << watch.Errors();
  ReadPackage package;
  EXPECT_EQ(ParsePackage(ReadFileBytes(dir / "p.vesk"), &package), "");
}

}  // namespace
}  // namespace vesk::test
