/*
 * Runs whole builds against an in-memory file system, then checks which files were opened and in
 * what order, what was reported, and the package as read back from its bytes. The fixture lays out
 * a project with a compressible file, a random one and a tiny one; a test may change a file or arm
 * a fault before it calls Build. Build fills package_ by parsing the output, so it has to come
 * before any look at the entries. It parses after a failed build too, so each scenario must also
 * leave a readable package.
 */
#include "compiler/package_builder.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/fake_platform.h"
#include "tests/package_reader.h"
#include "tests/recording_reporter.h"

namespace vesk {
namespace {

using test::FakePlatform;
using test::ReadPackage;
using test::RecordingReporter;

using Lines = std::vector<std::string>;

// Builds /w/p.hhp (a.htm, noise.bin, c.htm) in memory, with faults injected as each test says.
class BuildPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed gives the same bytes on each run. Random bytes do not shrink under deflate,
    // so noise.bin can be expected to take its full 10000 bytes.
    std::mt19937 random(3);
    noise_.resize(10000);
    for (char& c : noise_) c = static_cast<char>(random());
    platform_.fs.Add("/w/a.htm", std::string(5000, 'a'));
    platform_.fs.Add("/w/noise.bin", noise_);
    platform_.fs.Add("/w/c.htm", "ccc");
    platform_.fs.Add("/w/p.hhp",
                     "[OPTIONS]\nDisplay compile progress=yes\n[FILES]\na.htm\nnoise.bin\nc.htm\n");
  }

  bool Build() {
    const bool complete = BuildPackage(platform_, reporter_, "/w/p.hhp", "/w/p.vesk");
    EXPECT_EQ(test::ParsePackage(platform_.fs.at("/w/p.vesk").bytes, &package_), "");
    return complete;
  }
  test::FileFaults& Faults(const std::string& name) { return platform_.fs.at("/w/" + name).faults; }

  FakePlatform platform_;
  RecordingReporter reporter_;
  ReadPackage package_;
  std::string noise_;
};

TEST_F(BuildPackageTest, CleanBuildTouchesEachFileOnceInOrder) {
  EXPECT_TRUE(Build());
  EXPECT_EQ(platform_.fs.Logged("Open"), (Lines{"OpenProject /w/p.hhp", "OpenSource /w/a.htm",
                                                "OpenSource /w/noise.bin", "OpenSource /w/c.htm"}));
  EXPECT_EQ(platform_.fs.Logged("Create"), Lines{"CreateOutput /w/p.vesk"});
  EXPECT_EQ(platform_.fs.Logged("Write /w/p.hhp"), Lines{});
  EXPECT_EQ(reporter_.failures, Lines{});
  ASSERT_EQ(package_.entries.size(), 3u);
  EXPECT_EQ(package_.entries[1].data, noise_);
  // The input is 5000 + 10000 + 3 = 15003 bytes. The stored size of a.htm is taken from the
  // package because it depends on zlib.
  const uint64_t stored = package_.entries[0].stored_size + 10000 + 3;
  EXPECT_EQ(reporter_.events.back(), "Built /w/p.vesk " + std::to_string(stored) + " 15003");
}

TEST_F(BuildPackageTest, SourceThatCannotBeOpenedEndsTheLoop) {
  platform_.fs.Add("/w/p.hhp", "[FILES]\na.htm\nmissing.htm\nc.htm\n");
  EXPECT_FALSE(Build());
  EXPECT_EQ(platform_.fs.Logged("OpenSource"),
            (Lines{"OpenSource /w/a.htm", "OpenSource /w/missing.htm"}));
  EXPECT_EQ(reporter_.failures,
            Lines{"Failure cannot open /w/missing.htm: No such file or directory"});
  // The four events before the last one: the loop ends right at the missing file, and c.htm is not
  // started.
  const Lines tail(reporter_.events.end() - 5, reporter_.events.end() - 1);
  EXPECT_EQ(tail,
            (Lines{"FileStarted missing.htm", "FileNotOpened missing.htm",
                   "Failure cannot open /w/missing.htm: No such file or directory", "LoopEnded"}));
  EXPECT_EQ(package_.entries.size(), 1u);
}

TEST_F(BuildPackageTest, ReadFailureKeepsTheBytesCopiedAndGoesOn) {
  Faults("noise.bin").reads_before_failure = 1;
  EXPECT_FALSE(Build());
  EXPECT_EQ(reporter_.failures,
            Lines{"Failure cannot read noise.bin: Input/output error (injected)"});
  ASSERT_EQ(package_.entries.size(), 3u);
  const test::ReadEntry& noise = package_.entries[1];
  // The size noted before the copy stays, while stored_size counts the 4096 bytes that the one
  // good read delivered.
  EXPECT_EQ(noise.size, 10000u);
  EXPECT_EQ(noise.stored_size, 4096u);
  EXPECT_EQ(noise.data, noise_.substr(0, 4096));
  EXPECT_EQ(package_.entries[2].data, "ccc");
}

TEST_F(BuildPackageTest, UnmappableFileIsStored) {
  Faults("a.htm").map_fails = true;
  // A failed mapping costs the compression, not the file, so the build still counts as complete.
  EXPECT_TRUE(Build());
  EXPECT_EQ(package_.entries[0].compressed, 0);
  EXPECT_EQ(package_.entries[0].data, std::string(5000, 'a'));
}

TEST_F(BuildPackageTest, UnknownSizeCountsAsUnopenable) {
  Faults("noise.bin").size_fails = true;
  EXPECT_FALSE(Build());
  EXPECT_EQ(package_.entries.size(), 1u);
  EXPECT_EQ(reporter_.failures,
            Lines{"Failure cannot open /w/noise.bin: Input/output error (injected)"});
  EXPECT_EQ(platform_.fs.Logged("OpenSource /w/c.htm"), Lines{});
}

// The view is no longer intact: what was compressed from it is thrown away, and the file is
// stored as it is now.
TEST_F(BuildPackageTest, SourceThatShrinksWhileMappedIsStoredAsItIsNow) {
  platform_.fs.Add("/w/a.htm", std::string(65536, 'a'));
  Faults("a.htm").after_map = [&] { platform_.fs.at("/w/a.htm").bytes.resize(4096); };
  EXPECT_TRUE(Build());
  const test::ReadEntry& a = package_.entries[0];
  // 65536 was noted before the file shrank and is kept; 4096 is what was left to copy.
  EXPECT_EQ(a.size, 65536u);
  EXPECT_EQ(a.compressed, 0);
  EXPECT_EQ(a.stored_size, 4096u);
  EXPECT_EQ(a.data, std::string(4096, 'a'));
  EXPECT_EQ(package_.entries.size(), 3u);
}

}  // namespace
}  // namespace vesk
