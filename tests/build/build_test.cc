// vesk build against vesker: for every project, every thread count, and rebuilds with and
// without changes, the same package bytes, the same standard output and the same exit status.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "builder/cache.h"
#include "format/package_layout.h"
#include "tests/package_reader.h"
#include "tests/run_program.h"
#include "tests/temp_dir.h"

namespace vesk::test {
namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::string Page(int i, int paragraphs = 40) {
  std::string s = "<html><head><title>Page " + std::to_string(i) + "</title></head><body>\n";
  for (int k = 0; k < paragraphs; ++k) {
    s += "<p>Paragraph " + std::to_string(k * i % 97) + " of page.</p>\n";
  }
  return s + "</body></html>\n";
}

std::string Respell(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(path.c_str())) {
    while (const dirent* e = readdir(folder)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    }
    closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class BuildTest : public ::testing::Test {
 protected:
  RunResult Vesk(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.begin(), "build");
    if (options.cwd.empty()) options.cwd = dir().path();
    return RunProgram(VESK_PATH, args, options);
  }
  RunResult Vesker(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir().path();
    return RunProgram(VESKER_PATH, args, options);
  }
  // vesker's run into ref/OUTPUT, its output path spelt as OUTPUT's.
  RunResult Reference(const std::string& project, const std::string& output) {
    mkdir((dir() / "ref").c_str(), 0755);
    RunResult r = Vesker({project, "ref/" + output});
    r.out = Respell(r.out, dir() / "ref/", dir().path() + "/");
    return r;
  }
  // Builds OUTPUT with vesk and expects vesker's result.
  void ExpectBuild(const std::string& project, const std::string& output, const RunResult& want,
                   std::vector<std::string> flags, const std::string& what) {
    std::vector<std::string> args = {project, output};
    args.insert(args.end(), flags.begin(), flags.end());
    const RunResult got = Vesk(args);
    EXPECT_EQ(got.out, want.out) << what << "\n" << got.err;
    EXPECT_EQ(got.status, want.status) << what << "\n" << got.err;
    EXPECT_EQ(ReadFileBytes(dir() / output), ReadFileBytes(dir() / ("ref/" + output))) << what;
  }
  void RemoveOutput(const std::string& output) {
    unlink((dir() / output).c_str());
    unlink((dir() / (output + ".cache")).c_str());
  }
  // vesk's --stats line: how many files came from the previous package.
  static std::string Copied(const RunResult& r) {
    const size_t at = r.err.find("placed, ");
    return at == std::string::npos ? r.err : r.err.substr(at + 8, r.err.find(' ', at + 8) - at - 8);
  }

  const TempDir& dir() const { return *dir_; }

  TempDir home_;
  const TempDir* dir_ = &home_;  // a case may build in a folder of its own
};

struct ProjectCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // writes the files, returns the FILES lines
  const char* edit;  // a file rewritten for the rebuild with a change
};

const ProjectCase kProjects[] = {
    {"many small files",
     [](const TempDir& d) {
       std::string lines;
       for (int i = 0; i < 400; ++i) {
         const std::string name = "pages\\p" + std::to_string(i) + ".htm";
         d.Write("pages/p" + std::to_string(i) + ".htm", Page(i, i % 7));
         lines += name + "\n";
       }
       return lines;
     },
     "pages/p17.htm"},
    {"a few large, empty, incompressible, duplicate lines",
     [](const TempDir& d) {
       d.Write("big.htm", Page(3, 60000));
       d.Write("noise.bin", RandomBytes(3 << 20, 7));
       d.Write("empty.txt", "");
       d.Write("small.txt", "abc");
       d.Write("half.bin", Page(5, 2000) + RandomBytes(300000, 9));
       return std::string(
           "big.htm\nempty.txt\nnoise.bin\nsmall.txt\nbig.htm\nhalf.bin\n.\\small.txt\n"
           "empty.txt\n");
     },
     "big.htm"},
    {"a missing file in the middle",
     [](const TempDir& d) {
       d.Write("a.htm", Page(1));
       d.Write("c.htm", Page(2));
       return std::string("a.htm\nmissing.htm\nc.htm\n");
     },
     "a.htm"},
    {"unopenable lines",
     [](const TempDir& d) {
       d.Write("a.htm", Page(1));
       mkdir((d / "folder").c_str(), 0755);
       mkfifo((d / "fifo").c_str(), 0600);
       return std::string("a.htm\nfolder\na.htm\n");
     },
     "a.htm"},
    {"a fifo",
     [](const TempDir& d) {
       d.Write("a.htm", Page(1));
       mkfifo((d / "fifo").c_str(), 0600);
       return std::string("a.htm\nfifo\n");
     },
     "a.htm"},
    {"a line too long",
     [](const TempDir& d) {
       d.Write("a.htm", Page(1));
       return "a.htm\n" + std::string(260, 'x') + "\na.htm\n";
     },
     "a.htm"},
    {"no files", [](const TempDir&) { return std::string(); }, nullptr},
};

// Every project, built afresh, rebuilt unchanged, and rebuilt after one file changed, with
// progress off and on, by 1, 2 and 8 threads.
TEST_F(BuildTest, SameAsVeskerForEveryProject) {
  for (const ProjectCase& c : kProjects) {
    for (const char* progress : {"No", "Yes"}) {
      for (const char* jobs : {"1", "2", "8"}) {
        TempDir fresh;
        dir_ = &fresh;
        const std::string lines = c.make(dir());
        dir().Write("p.hhp", std::string("[OPTIONS]\r\nDisplay compile progress=") + progress +
                                 "\r\nDefault topic=a.htm\r\n[FILES]\r\n" + lines);
        const std::string what = std::string(c.name) + ", progress " + progress + ", -j " + jobs;
        RunResult want = Reference("p.hhp", "out.vesk");
        ExpectBuild("p.hhp", "out.vesk", want, {"-j", jobs}, what + ", fresh");
        ExpectBuild("p.hhp", "out.vesk", want, {"-j", jobs}, what + ", unchanged");
        if (c.edit != nullptr) {
          dir().Write(c.edit, Page(99, 30));
          want = Reference("p.hhp", "out.vesk");
          ExpectBuild("p.hhp", "out.vesk", want, {"-j", jobs}, what + ", one file changed");
        }
        ExpectBuild("p.hhp", "out.vesk", want, {"-j", jobs, "--no-cache"}, what + ", no cache");
        dir_ = &home_;
      }
    }
  }
}

// The project tests' own fixture: a site with a dot-dot line, the project itself as a file and
// the output from the project's own option.
TEST_F(BuildTest, SiteFromTheProjectsOption) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.htm", Page(0)},
      {"pages\\about.htm", Page(1)},
      {"css\\site.css", std::string(3000, ' ') + "body { margin: 0 }\n"},
      {"pages\\empty.js", ""},
      {"img\\noise.png", RandomBytes(5000, 1)},
      {"pages\\..\\index.htm", ""},
      {"proj.hhp", ""},
  };
  std::string project =
      "[OPTIONS]\r\nCompiled file=bin\\site.vesk\r\nDisplay compile progress=YES\r\n"
      "Default topic=index.htm\r\n\r\n[FILES]\r\n";
  for (const auto& [name, content] : files) project += name + "\r\n";
  dir().Write("proj.hhp", project);
  for (const auto& [name, content] : files) {
    std::string path = name;
    for (char& c : path) c = c == '\\' ? '/' : c;
    if (name != "proj.hhp" && name.find("..") == std::string::npos) dir().Write(path, content);
  }
  mkdir((dir() / "bin").c_str(), 0755);
  const RunResult want = Vesker({"proj.hhp"});
  const std::string reference = ReadFileBytes(dir() / "bin/site.vesk");
  unlink((dir() / "bin/site.vesk").c_str());
  for (int round = 0; round < 2; ++round) {
    const RunResult got = Vesk({"proj.hhp"});
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(ReadFileBytes(dir() / "bin/site.vesk"), reference);
  }
}

// A line naming the package ends the loop as in vesker, although vesk writes a temporary file:
// the package standing there from the previous build is never packed.
TEST_F(BuildTest, LineNamingThePackageEndsTheLoop) {
  dir().Write("a.txt", "abc");
  ASSERT_EQ(symlink("out.vesk", (dir() / "alias.htm").c_str()), 0);
  for (const char* line : {"out.vesk", ".\\out.vesk", "alias.htm"}) {
    dir().Write("p.hhp", std::string("[FILES]\na.txt\n") + line + "\na.txt\n");
    RemoveOutput("out.vesk");
    const RunResult want = Vesker({"p.hhp", "out.vesk"});
    const std::string reference = ReadFileBytes(dir() / "out.vesk");
    ASSERT_EQ(want.status, 1);
    for (int round = 0; round < 2; ++round) {  // first over vesker's package, then over its own
      const RunResult got = Vesk({"p.hhp", "out.vesk"});
      EXPECT_EQ(got.out, want.out) << line;
      EXPECT_EQ(got.status, 1) << line;
      EXPECT_NE(got.err.find("sharing violation"), std::string::npos) << got.err;
      EXPECT_EQ(ReadFileBytes(dir() / "out.vesk"), reference) << line;
    }
  }
}

TEST_F(BuildTest, OutputNamingTheProjectLeavesItUntouched) {
  const std::string project = "[FILES]\na.txt\n";
  dir().Write("p.hhp", project);
  dir().Write("a.txt", "abc");
  ASSERT_EQ(symlink("p.hhp", (dir() / "sym.vesk").c_str()), 0);
  ASSERT_EQ(link((dir() / "p.hhp").c_str(), (dir() / "hard.vesk").c_str()), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"p.hhp"},
                                               {"p.hhp", "p.hhp"},
                                               {"p.hhp", "./x/../p.hhp"},
                                               {"p.hhp", "sym.vesk"},
                                               {"p.hhp", "hard.vesk"}}) {
    const RunResult want = Vesker(args);
    const RunResult got = Vesk(args);
    EXPECT_EQ(got.out, want.out) << args.back();
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.err.find("sharing violation"), std::string::npos) << got.err;
    EXPECT_EQ(ReadFileBytes(dir() / "p.hhp"), project);
  }
}

TEST_F(BuildTest, MissingProjectOrOutputFolderOrDevice) {
  dir().Write("p.hhp", "[FILES]\n");
  dir().Write("a.txt", "abc");
  dir().Write("q.hhp", "[FILES]\na.txt\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"nothing"},
                                               {"p.hhp", "no/such/out"},
                                               {"q.hhp", "/dev/null"},
                                               {std::string(300, 'p')}}) {
    const RunResult want = Vesker(args);
    const RunResult got = Vesk(args);
    EXPECT_EQ(got.out, want.out) << args.back();
    EXPECT_EQ(got.status, want.status) << args.back();
  }
  EXPECT_EQ(access((dir() / "nothing.vesk").c_str(), F_OK), -1);
}

// The cache is believed only while it describes the very package and sources it was written
// with; every doubt gives a full build, never a wrong package.
// With one worker and with two: one worker has a large file's hash taken on another thread.
class CacheSafetyTest : public BuildTest, public testing::WithParamInterface<const char*> {};

TEST_P(CacheSafetyTest, EachChangeGivesTheCorrectPackage) {
  const auto Vesk = [this](std::vector<std::string> args) {
    args.insert(args.end(), {"-j", GetParam()});
    return BuildTest::Vesk(args);
  };
  dir().Write("a.htm", Page(1));
  dir().Write("b.htm", Page(2));
  dir().Write("c.htm", Page(3, 4000));  // past 64 KiB
  dir().Write("p.hhp", "[FILES]\na.htm\nb.htm\nc.htm\n");
  dir().Write("q.hhp", "[FILES]\nb.htm\na.htm\n");
  ASSERT_EQ(Vesk({"p.hhp", "out.vesk"}).status, 0);
  // Whether a source is taken by its identity or, racily clean, by its hash, the compressed
  // data is copied.
  ASSERT_EQ(Copied(Vesk({"p.hhp", "out.vesk", "--stats"})), "3");

  const auto set_times = [&](const std::string& name, time_t seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes((dir() / name).c_str(), times), 0);
  };
  // Old times, so that no source counts as racily clean.
  for (const char* name : {"a.htm", "b.htm", "c.htm"}) set_times(name, 1000000000);
  RunResult want;
  RunResult got;

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* copied;  // files copied from the previous package
  };
  const Step steps[] = {
      {"nothing changed", [] {}, "3"},
      {"touched, same bytes: hashed and reused",
       [&] {
         set_times("a.htm", 1100000000);
         set_times("c.htm", 1100000000);
       },
       "3"},
      {"edited, size kept, time set back",
       [&] {
         std::string page = Page(1);
         page[100] ^= 1;
         dir().Write("a.htm", page);
         set_times("a.htm", 1100000000);
       },
       "2"},
      {"a truncated cache",
       [&] {
         const std::string cache = ReadFileBytes(dir() / "out.vesk.cache");
         WriteFileBytes(dir() / "out.vesk.cache", cache.substr(0, cache.size() / 2));
       },
       "0"},
      {"a cache of another package",
       [&] {
         ASSERT_EQ(Vesk({"p.hhp", "other.vesk"}).status, 0);
         WriteFileBytes(dir() / "out.vesk.cache", ReadFileBytes(dir() / "other.vesk.cache"));
       },
       "0"},
      {"a cache of another project",
       [&] {
         ASSERT_EQ(Vesk({"q.hhp", "other.vesk"}).status, 0);
         WriteFileBytes(dir() / "out.vesk.cache", ReadFileBytes(dir() / "other.vesk.cache"));
       },
       "0"},
      {"the package replaced by hand",
       [&] {
         ASSERT_EQ(Vesker({"q.hhp", "other.vesk"}).status, 0);
         WriteFileBytes(dir() / "out.vesk", ReadFileBytes(dir() / "other.vesk"));
       },
       "0"},
      {"the package's data damaged, its identity still the one the cache recorded",
       [&] {
         std::string package = ReadFileBytes(dir() / "out.vesk");
         package[kHeaderSize + 10] ^= 0x55;  // within a.htm's deflate stream, the first data
         WriteFileBytes(dir() / "out.vesk", package);
         // As bit rot, or a crash that lost the data but not the file's times, would leave it.
         build::CacheContents cache;
         std::string why;
         ASSERT_TRUE(build::ParseCache(ReadFileBytes(dir() / "out.vesk.cache"), &cache, &why))
             << why;
         ASSERT_EQ(StatIdentity((dir() / "out.vesk").c_str(), &cache.package), FileKind::kRegular);
         WriteFileBytes(dir() / "out.vesk.cache", build::SerializeCache(cache));
       },
       "2"},
      {"the package rewritten in place by vesker",
       [&] {
         ASSERT_EQ(Vesker({"p.hhp", "out.vesk"}).status, 0);
       },
       "0"},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(Vesk({"p.hhp", "out.vesk"}).status, 0) << step.what;  // a sound starting point
    step.change();
    want = Reference("p.hhp", "out.vesk");
    got = Vesk({"p.hhp", "out.vesk", "--stats"});
    EXPECT_EQ(got.out, want.out) << step.what;
    EXPECT_EQ(ReadFileBytes(dir() / "out.vesk"), ReadFileBytes(dir() / "ref/out.vesk"))
        << step.what;
    EXPECT_EQ(Copied(got), step.copied) << step.what << ": " << got.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, CacheSafetyTest, testing::Values("1", "2"));

// vesk's --stats line: how much of the index was compressed, not taken from the previous build.
uint64_t IndexCompressed(const RunResult& r) {
  const size_t at = r.err.find("copied from the previous package, ");
  return at == std::string::npos ? UINT64_MAX : std::stoull(r.err.substr(at + 34));
}

// On a project whose index is large enough for checkpoints, a rebuild compresses the index
// only from shortly before its first change, and whatever befell the file of checkpoints, the
// package is vesker's.
TEST_F(BuildTest, IndexTakenUpAfterAnEdit) {
  std::string lines;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "section" + std::to_string(i / 100) + "/page" + std::to_string(i);
    dir().Write(name + ".htm", Page(i, 1));
    lines += name + ".htm\n";
  }
  dir().Write("p.hhp", "[FILES]\n" + lines);
  const std::string states = dir() / "out.vesk.cache.states";
  ASSERT_EQ(Vesk({"p.hhp", "out.vesk"}).status, 0);
  const size_t index_size = 268 + 3000 * 32 + lines.size() - 3000;

  struct Step {
    const char* what;
    std::function<void()> change;
    uint64_t least_compressed, most_compressed;  // of the index
  };
  const Step steps[] = {
      {"nothing changed", [] {}, 0, 16 << 10},
      {"a page in the middle grown", [&] { dir().Write("section15/page1500.htm", Page(1500, 3)); },
       index_size / 2 - (16 << 10), index_size / 2 + (16 << 10)},
      {"the last page changed", [&] { dir().Write("section29/page2999.htm", Page(7, 2)); }, 0,
       16 << 10},
      {"the states damaged",
       [&] {
         std::string bytes = ReadFileBytes(states);
         for (size_t at = 100; at < bytes.size(); at += 4096) bytes[at] ^= 0x21;
         WriteFileBytes(states, bytes);
         dir().Write("section15/page1500.htm", Page(1500, 4));
       },
       index_size, index_size},  // every state fails its CRC-32: from the start
      {"the states cut short",
       [&] {
         WriteFileBytes(states, ReadFileBytes(states).substr(0, 1000000));
         dir().Write("section25/page2500.htm", Page(2500, 4));
       },
       index_size / 4, index_size - 1},  // an early state, within the first MB, is taken up
      {"the states gone",
       [&] {
         unlink(states.c_str());
         dir().Write("section20/page2000.htm", Page(2000, 4));
       },
       index_size, index_size},
      {"pages added and removed at the end",
       [&] { dir().Write("p.hhp", "[FILES]\n" + lines.substr(0, lines.size() - 200) + "a.htm\n"); },
       0, 16 << 10},
  };
  dir().Write("a.htm", Page(1));
  for (const Step& step : steps) {
    ASSERT_EQ(Vesk({"p.hhp", "out.vesk"}).status, 0) << step.what;  // a sound starting point
    step.change();
    const RunResult want = Reference("p.hhp", "out.vesk");
    const RunResult got = Vesk({"p.hhp", "out.vesk", "--stats"});
    EXPECT_EQ(got.out, want.out) << step.what;
    EXPECT_EQ(ReadFileBytes(dir() / "out.vesk"), ReadFileBytes(dir() / "ref/out.vesk"))
        << step.what;
    EXPECT_GE(IndexCompressed(got), step.least_compressed) << step.what << ": " << got.err;
    EXPECT_LE(IndexCompressed(got), step.most_compressed) << step.what << ": " << got.err;
  }
}

// A package that stands in other letter case is the one replaced, as vesker writes into it, and
// its cache stays beside it; so does a folder named in other letter case.
TEST_F(BuildTest, OutputInOtherLetterCase) {
  dir().Write("a.htm", Page(1));
  dir().Write("b.htm", Page(2));
  dir().Write("p.hhp", "[FILES]\na.htm\nb.htm\n");
  mkdir((dir() / "Out").c_str(), 0755);
  mkdir((dir() / "ref").c_str(), 0755);
  mkdir((dir() / "ref/Out").c_str(), 0755);
  ASSERT_EQ(Vesker({"p.hhp", "ref/Out/Site.vesk"}).status, 0);
  const RunResult want = Vesker({"p.hhp", "ref/out/site.vesk"});
  ASSERT_EQ(Vesk({"p.hhp", "Out/Site.vesk"}).status, 0);
  for (const char* copied : {"2", "2"}) {  // over the package, then over its own rebuild
    const RunResult got = Vesk({"p.hhp", "out/site.vesk", "--stats"});
    EXPECT_EQ(got.out, Respell(want.out, "ref/", ""));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(Copied(got), copied) << got.err;
    EXPECT_EQ(ListFolder(dir() / "Out"),
              (std::vector<std::string>{"Site.vesk", "Site.vesk.cache"}));
    EXPECT_EQ(ReadFileBytes(dir() / "Out/Site.vesk"), ReadFileBytes(dir() / "ref/Out/Site.vesk"));
  }
}

// Every write that can fail, failed by a limit on the file size: vesk prints what vesker
// prints and exits as it does, and a failed build leaves the previous package and its cache.
TEST_F(BuildTest, OutputSizeLimitSweep) {
  dir().Write("a.htm", Page(0));
  dir().Write("b.bin", RandomBytes(9000, 2));
  dir().Write("c.htm", Page(1));
  dir().Write("p.hhp", "[OPTIONS]\nDisplay compile progress=yes\n[FILES]\na.htm\nb.bin\nc.htm\n");
  dir().Write("old.htm", Page(5));
  dir().Write("old.hhp", "[FILES]\nold.htm\n");
  ASSERT_EQ(Vesker({"p.hhp", "full"}).status, 0);
  const size_t full = ReadFileBytes(dir() / "full.vesk").size();
  int tried = 0;
  for (size_t limit = 0; limit <= full + 1; limit += (limit < 64 || limit + 64 > full) ? 1 : 97) {
    RunOptions options;
    options.file_size_limit = static_cast<long long>(limit);
    const RunResult want = Vesker({"p.hhp", "ref"}, options);
    // The previous package and cache, made without a limit.
    ASSERT_EQ(Vesk({"old.hhp", "cut"}).status, 0);
    const std::string old_package = ReadFileBytes(dir() / "cut.vesk");
    const std::string old_cache = ReadFileBytes(dir() / "cut.vesk.cache");
    const RunResult got = Vesk({"p.hhp", "cut", "-j", "2"}, options);
    ++tried;
    ASSERT_LT(got.status, 128) << "crashed at limit " << limit;
    EXPECT_EQ(got.out, Respell(want.out, dir() / "ref.vesk", dir() / "cut.vesk"))
        << "limit " << limit;
    EXPECT_EQ(got.status, want.status) << "limit " << limit;
    if (limit < full) {
      EXPECT_EQ(ReadFileBytes(dir() / "cut.vesk"), old_package) << "limit " << limit;
      EXPECT_EQ(ReadFileBytes(dir() / "cut.vesk.cache"), old_cache) << "limit " << limit;
      for (const std::string& name : ListFolder(dir().path())) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << ", limit " << limit;
      }
    } else {
      EXPECT_EQ(ReadFileBytes(dir() / "cut.vesk"), ReadFileBytes(dir() / "full.vesk"));
    }
  }
  std::cout << "[ fault points ] " << tried << " output size limits tried\n";
}

// Every name under `folder` (links not followed) with what it is: a link's target, or the owner
// and permissions of a folder or a file and a file's bytes (their length and hash, so that a
// failure prints readably); the names `skip` accepts left out.
std::map<std::string, std::string> Snapshot(const std::string& folder,
                                            const std::function<bool(const std::string&)>& skip) {
  std::map<std::string, std::string> seen;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string path = it->path().string();
    const std::string name = path.substr(folder.size() + 1);
    struct stat st;
    if (skip(name) || lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      seen[name] = "-> " + std::filesystem::read_symlink(path, ignored).string();
      continue;
    }
    char owner[64];
    std::snprintf(owner, sizeof owner, "mode %o, owner %u:%u", static_cast<unsigned>(st.st_mode),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    seen[name] = owner;
    if (S_ISREG(st.st_mode)) {
      const std::string bytes = ReadFileBytes(path);
      seen[name] += ", " + std::to_string(bytes.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>()(bytes));
    }
  }
  return seen;
}

// The files vesk build keeps beside a package, which vesker does not write.
bool IsCacheFile(const std::string& name) {
  const auto ends_with = [&name](const std::string& end) {
    return name.size() >= end.size() &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  return ends_with(".cache") || ends_with(".cache.states");
}

// `program` with `args` in `folder`; through `run_as` (a program and its arguments that run the
// rest as another user) when it is given.
RunResult RunIn(const std::string& folder, const std::vector<std::string>& run_as,
                const std::string& program, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = folder;
  if (run_as.empty()) return RunProgram(program, args, options);
  std::vector<std::string> all(run_as.begin() + 1, run_as.end());
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(run_as[0], all, options);
}

// vesker in `ref` and vesk build (with `flags` too) in `mine`, two folders that hold the same
// files: the same exit status, standard output and message, and the same files left (vesk's
// cache aside).
void ExpectSameOutcome(const std::string& what, const TempDir& ref, const TempDir& mine,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& flags = {},
                       const std::vector<std::string>& run_as = {}) {
  std::vector<std::string> build_args = {"build"};
  build_args.insert(build_args.end(), args.begin(), args.end());
  build_args.insert(build_args.end(), flags.begin(), flags.end());
  const RunResult want = RunIn(ref.path(), run_as, VESKER_PATH, args);
  const RunResult got = RunIn(mine.path(), run_as, VESK_PATH, build_args);
  EXPECT_EQ(got.status, want.status) << what << "\n" << got.err;
  EXPECT_EQ(got.out, Respell(want.out, ref.path(), mine.path())) << what;
  EXPECT_EQ(got.err, Respell(Respell(want.err, ref.path(), mine.path()), "vesker: ", "vesk: "))
      << what;
  EXPECT_EQ(Snapshot(mine.path(), IsCacheFile), Snapshot(ref.path(), IsCacheFile)) << what;
}

void MakeSite(const TempDir& d) {
  d.Write("a.htm", Page(1));
  d.Write("b.htm", Page(2));
  d.Write("p.hhp", "[OPTIONS]\r\nCompiled file=proj.vesk\r\n[FILES]\r\na.htm\r\nb.htm\r\n");
}

void MakeFile(const TempDir& d, const std::string& name, const std::string& bytes, mode_t mode) {
  d.Write(name, bytes);
  ASSERT_EQ(chmod((d / name).c_str(), mode), 0) << name;
}

void MakeLink(const TempDir& d, const std::string& name, const std::string& target) {
  ASSERT_EQ(symlink(target.c_str(), (d / name).c_str()), 0) << name;
}

struct OutputCase {
  const char* what;
  std::function<void(const TempDir&)> make;  // on top of MakeSite's files
  std::vector<std::string> args;
};

// OUTPUT is found, followed, created and refused where vesker finds, follows, creates and
// refuses it, with vesker's message, and vesk build leaves the files vesker leaves.
TEST(BuildOutputTest, FoundAndRefusedAsVeskerDoes) {
  const std::string old_package = "an old package";
  const OutputCase cases[] = {
      {"two names that differ only in case, OUTPUT spelt a third way",
       [&](const TempDir& d) {
         d.Write("Out.vesk", old_package);
         d.Write("out.vesk", old_package + "!");
       },
       {"p.hhp", "OUT.vesk"}},
      {"two folders that differ only in case",
       [](const TempDir& d) {
         mkdir((d / "Bin").c_str(), 0755);
         mkdir((d / "bin").c_str(), 0755);
       },
       {"p.hhp", "BIN/site.vesk"}},
      {"one name in other case",
       [&](const TempDir& d) { d.Write("Out.vesk", old_package); },
       {"p.hhp", "OUT.vesk"}},
      {"an empty OUTPUT: ./.vesk, not the project's option", [](const TempDir&) {}, {"p.hhp", ""}},
      {"a package with permissions of its own",
       [&](const TempDir& d) { MakeFile(d, "out.vesk", old_package, 0604); },
       {"p.hhp", "out.vesk"}},
      {"a link to a package: the package is written, with its permissions",
       [&](const TempDir& d) {
         MakeFile(d, "target.vesk", old_package, 0640);
         MakeLink(d, "out.vesk", "target.vesk");
       },
       {"p.hhp", "out.vesk"}},
      {"a link to a link to a package in another folder",
       [&](const TempDir& d) {
         MakeFile(d, "keep/real.vesk", old_package, 0600);
         MakeLink(d, "mid.vesk", "keep/real.vesk");
         MakeLink(d, "out.vesk", "mid.vesk");
       },
       {"p.hhp", "out.vesk"}},
      {"a link to a package, OUTPUT spelt in other case",
       [&](const TempDir& d) {
         MakeFile(d, "target.vesk", old_package, 0640);
         MakeLink(d, "Out.vesk", "target.vesk");
       },
       {"p.hhp", "out.vesk"}},
      {"a link that leads to no file yet",
       [](const TempDir& d) { MakeLink(d, "out.vesk", "new.vesk"); },
       {"p.hhp", "out.vesk"}},
      {"a link into a missing folder",
       [](const TempDir& d) { MakeLink(d, "out.vesk", "none/new.vesk"); },
       {"p.hhp", "out.vesk"}},
      {"a link to itself",
       [](const TempDir& d) { MakeLink(d, "out.vesk", "out.vesk"); },
       {"p.hhp", "out.vesk"}},
  };
  for (const OutputCase& c : cases) {
    TempDir ref;
    TempDir mine;
    for (const TempDir* d : {&ref, &mine}) {
      MakeSite(*d);
      c.make(*d);
    }
    ExpectSameOutcome(c.what, ref, mine, c.args);
  }
}

// A FILES line naming a file that vesk build writes beside the package packs that file as it
// stood before the build, as vesker packs it: missing on the first build, whole on the next.
// The index is long enough for states to be taken well before the line.
TEST(BuildOutputTest, LineNamingTheBuildsOwnFiles) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "pages/page" + std::to_string(i) + ".htm\n";
  for (const char* line : {"out.vesk.cache.states", "out.vesk.cache"}) {
    for (const char* jobs : {"1", "2"}) {
      TempDir ref;
      TempDir mine;
      for (const TempDir* d : {&ref, &mine}) {
        for (int i = 0; i < 2000; ++i) {
          d->Write("pages/page" + std::to_string(i) + ".htm", Page(i, 1));
        }
        d->Write("a.htm", Page(1));
        d->Write("p.hhp", "[FILES]\n" + lines + line + "\na.htm\n");
      }
      for (const char* round : {"first build", "rebuild"}) {
        // vesker's folder holds what vesk build left in its own.
        for (const char* kept : {"out.vesk.cache", "out.vesk.cache.states"}) {
          if (std::filesystem::exists(mine / kept)) {
            WriteFileBytes(ref / kept, ReadFileBytes(mine / kept));
          }
        }
        ExpectSameOutcome(std::string(line) + ", " + round + ", -j " + jobs, ref, mine,
                          {"p.hhp", "out.vesk"}, {"-j", jobs});
      }
      // Written by the first build: the rebuild packed it whole.
      EXPECT_TRUE(std::filesystem::exists(mine / line)) << line;
    }
  }
}

// Adds (or, with `on` false, takes away) attribute flags of the file system (FS_APPEND_FL), as
// chattr does; false where the file system or the caller cannot.
bool SetAttribute(const std::string& path, int flag, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | flag : flags & ~flag;
  set = set && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return set;
}

struct UnreplaceableCase {
  const char* what;
  std::function<void(const TempDir&)> make;  // on top of MakeSite's files
  const char* output;
  std::function<void(const TempDir&)> undo;  // before the folder is removed
  std::vector<std::string> run_as;
};

// A package that vesker may open but that no file can be renamed over: vesker refuses what it
// cannot open (an append-only file) before its loop, and writes into what it can; vesk build
// decides the same before its loop, rather than failing at the rename after a whole build.
TEST(BuildOutputTest, WritableOrNotButNotReplaceable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: attributes and other users' files";
  {
    TempDir probe;
    probe.Write("f", "");
    if (!SetAttribute(probe / "f", FS_APPEND_FL, true)) {
      GTEST_SKIP() << "the file system takes no append-only attribute";
    }
    SetAttribute(probe / "f", FS_APPEND_FL, false);
  }
  constexpr char kSetpriv[] = "/usr/bin/setpriv";
  if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
  const UnreplaceableCase cases[] = {
      {"an append-only package: refused before the loop",
       [](const TempDir& d) {
         d.Write("out.vesk", "an old package");
         ASSERT_TRUE(SetAttribute(d / "out.vesk", FS_APPEND_FL, true));
       },
       "out.vesk",
       [](const TempDir& d) { SetAttribute(d / "out.vesk", FS_APPEND_FL, false); },
       {}},
      {"a package in an append-only folder: written in place",
       [](const TempDir& d) {
         d.Write("keep/out.vesk", "an old package");
         ASSERT_TRUE(SetAttribute(d / "keep", FS_APPEND_FL, true));
       },
       "keep/out.vesk",
       [](const TempDir& d) { SetAttribute(d / "keep", FS_APPEND_FL, false); },
       {}},
      {"another user's package that anyone may write, in a third user's sticky folder, built by a "
       "fourth: written in place",
       [](const TempDir& d) {
         ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
         ASSERT_EQ(mkdir((d / "shared").c_str(), 0755), 0);
         ASSERT_EQ(chown((d / "shared").c_str(), 1001, 1001), 0);
         ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
         MakeFile(d, "shared/out.vesk", "an old package", 0666);
         ASSERT_EQ(chown((d / "shared/out.vesk").c_str(), 1002, 1002), 0);
       },
       "shared/out.vesk",
       [](const TempDir&) {},
       {kSetpriv, "--reuid=1003", "--regid=1003", "--clear-groups"}},
  };
  for (const UnreplaceableCase& c : cases) {
    TempDir ref;
    TempDir mine;
    for (const TempDir* d : {&ref, &mine}) {
      MakeSite(*d);
      c.make(*d);
    }
    ExpectSameOutcome(c.what, ref, mine, {"p.hhp", c.output}, {}, c.run_as);
    for (const TempDir* d : {&ref, &mine}) c.undo(*d);
  }
}

// A pid that no process has now.
pid_t UnusedPid() {
  pid_t pid = 99999;
  while (kill(pid, 0) == 0 || errno != ESRCH) --pid;
  return pid;
}

// `program` started in `folder`, its output thrown away; stopped and killed when the test ends.
class Started {
 public:
  Started(const std::string& program, const std::vector<std::string>& args,
          const std::string& folder) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (chdir(folder.c_str()) != 0 || null < 0) _exit(126);
      dup2(null, 1);
      dup2(null, 2);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Started() { Kill(); }
  pid_t pid() const { return pid_; }
  bool Running() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

// Text that deflate at level 9 takes a while over: some seconds for the build below.
std::string SlowText(size_t n) {
  static const char* const kWords[] = {"alpha", "beta",  "gamma", "delta", "page",
                                       "index", "topic", "html",  "body",  "vesk"};
  std::mt19937 random(5);
  std::string s;
  while (s.size() < n) s += std::string(kWords[random() % 10]) + (random() % 12 == 0 ? "\n" : " ");
  return s;
}

// Each build removes the temporaries beside its package that builds no longer running left
// (killed ones), and never one that a running build holds, nor a file of the user's.
TEST_F(BuildTest, TemporariesOfEndedBuildsAreRemoved) {
  dir().Write("a.htm", Page(1));
  dir().Write("q.hhp", "[FILES]\na.htm\n");
  const std::string dead = std::to_string(UnusedPid());
  const std::vector<std::string> left = {"out.vesk." + dead + ".tmp",
                                         "out.vesk.cache." + dead + ".tmp", "out.vesk.cache.tmp"};
  for (const std::string& name : left) dir().Write(name, "half written");
  dir().Write("out.vesk.notes.tmp", "the user's");
  // Held as a running build holds its temporary: this process stands in for that build.
  const std::string held = "out.vesk." + std::to_string(getpid()) + ".tmp";
  dir().Write(held, "being written");
  const int hold = open((dir() / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(hold, LOCK_EX | LOCK_NB), 0);
  const std::vector<std::string> after = {"a.htm", "out.vesk", "out.vesk.cache",
                                          "out.vesk.notes.tmp", "q.hhp"};
  std::vector<std::string> with_held = after;
  with_held.push_back(held);
  std::sort(with_held.begin(), with_held.end());
  ASSERT_EQ(Vesk({"q.hhp", "out.vesk"}).status, 0);
  EXPECT_EQ(ListFolder(dir().path()), with_held);
  close(hold);
  ASSERT_EQ(Vesk({"q.hhp", "out.vesk"}).status, 0);
  EXPECT_EQ(ListFolder(dir().path()), after);

  // A real build, stopped while it writes its package: a build meanwhile leaves its temporary;
  // killed, it is no longer running, and the next build removes what it left.
  dir().Write("slow.htm", SlowText(8 << 20));
  dir().Write("p.hhp", "[FILES]\na.htm\nslow.htm\n");
  Started slow(VESK_PATH, {"build", "p.hhp", "out.vesk", "-j", "1"}, dir().path());
  const std::string temporary = dir() / ("out.vesk." + std::to_string(slow.pid()) + ".tmp");
  // Its header written, the temporary is held (it is locked before it is written).
  const auto written = [&temporary] {
    struct stat st;
    return stat(temporary.c_str(), &st) == 0 && st.st_size > 0;
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!written() && slow.Running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(kill(slow.pid(), SIGSTOP), 0);
  ASSERT_TRUE(written()) << "the build ended before it was stopped";
  ASSERT_EQ(Vesk({"q.hhp", "out.vesk"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(temporary));
  slow.Kill();
  ASSERT_EQ(Vesk({"q.hhp", "out.vesk"}).status, 0);
  std::vector<std::string> all = after;
  all.insert(all.end(), {"p.hhp", "slow.htm"});
  std::sort(all.begin(), all.end());
  EXPECT_EQ(ListFolder(dir().path()), all);
}

}  // namespace
}  // namespace vesk::test
