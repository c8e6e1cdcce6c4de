#include "package_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "faulty_platform.h"
#include "package_reader.h"
#include "temp_dir.h"

namespace vesk {
namespace {

using test::FaultyPlatform;
using test::ReadPackage;
using test::SourceFaults;

struct Build {
  bool complete = false;
  std::string out, err;
  ReadPackage package;
  std::string problem;
};

// Builds p.hhp (a.htm, noise.bin, c.htm) with faults injected into one source.
class BuildPackageFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(3);
    noise_.resize(10000);
    for (char& c : noise_) c = static_cast<char>(random());
    dir_.Write("a.htm", std::string(5000, 'a'));
    dir_.Write("noise.bin", noise_);
    dir_.Write("c.htm", "ccc");
    dir_.Write("p.hhp",
               "[OPTIONS]\nDisplay compile progress=yes\n[FILES]\na.htm\nnoise.bin\nc.htm\n");
  }

  Build Run(const SourceFaults& faults) {
    FaultyPlatform platform(NewPlatform(), faults);
    Build b;
    ConsoleReporter reporter("vesker");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    b.complete = BuildPackage(platform, reporter, (dir_ / "p.hhp").c_str(), (dir_ / "p.vesk").c_str());
    b.out = testing::internal::GetCapturedStdout();
    b.err = testing::internal::GetCapturedStderr();
    b.problem = test::ParsePackage(test::ReadFileBytes(dir_ / "p.vesk"), &b.package);
    return b;
  }

  test::TempDir dir_;
  std::string noise_;
};

TEST_F(BuildPackageFaultTest, ReadFailureKeepsTheBytesCopiedAndGoesOn) {
  SourceFaults faults;
  faults.name = "noise.bin";
  faults.reads_before_failure = 1;
  const Build b = Run(faults);
  EXPECT_FALSE(b.complete);
  EXPECT_EQ(b.err, "vesker: cannot read noise.bin: Input/output error (injected)\n");
  ASSERT_EQ(b.problem, "");
  ASSERT_EQ(b.package.entries.size(), 3u);
  const test::ReadEntry& noise = b.package.entries[1];
  EXPECT_EQ(noise.size, 10000u);
  EXPECT_EQ(noise.stored_size, 4096u);
  EXPECT_EQ(noise.data, noise_.substr(0, 4096));
  EXPECT_NE(b.out.find("File: noise.bin, 10000 bytes ... 4096 bytes.\n"), std::string::npos);
  EXPECT_EQ(b.package.entries[2].data, "ccc");
}

TEST_F(BuildPackageFaultTest, UnmappableFileIsStored) {
  SourceFaults faults;
  faults.name = "a.htm";
  faults.map_fails = true;
  const Build b = Run(faults);
  EXPECT_TRUE(b.complete);
  ASSERT_EQ(b.problem, "");
  EXPECT_EQ(b.package.entries[0].compressed, 0);
  EXPECT_EQ(b.package.entries[0].data, std::string(5000, 'a'));
}

TEST_F(BuildPackageFaultTest, UnknownSizeCountsAsUnopenable) {
  SourceFaults faults;
  faults.name = "noise.bin";
  faults.size_fails = true;
  const Build b = Run(faults);
  EXPECT_FALSE(b.complete);
  ASSERT_EQ(b.problem, "");
  EXPECT_EQ(b.package.entries.size(), 1u);
  EXPECT_NE(b.out.find("File: noise.bin - Error: failed to open file.\n\n"), std::string::npos);
}

TEST_F(BuildPackageFaultTest, SourceThatShrinksWhileMappedIsStoredAsItIsNow) {
  dir_.Write("a.htm", std::string(65536, 'a'));
  const std::string path = dir_ / "a.htm";
  SourceFaults faults;
  faults.name = "a.htm";
  faults.after_map = [&] { ASSERT_EQ(truncate(path.c_str(), 4096), 0); };
  const Build b = Run(faults);
  ASSERT_EQ(b.problem, "");
  const test::ReadEntry& a = b.package.entries[0];
  EXPECT_EQ(a.size, 65536u);
  EXPECT_EQ(a.compressed, 0);
  EXPECT_EQ(a.stored_size, 4096u);
  EXPECT_EQ(a.data, std::string(4096, 'a'));
  EXPECT_EQ(b.package.entries.size(), 3u);
}

TEST_F(BuildPackageFaultTest, SourceReplacedWhileMappedKeepsItsOldContent) {
  const std::string path = dir_ / "a.htm";
  SourceFaults faults;
  faults.name = "a.htm";
  faults.after_map = [&] {
    dir_.Write("new.htm", "replaced");
    ASSERT_EQ(rename((dir_ / "new.htm").c_str(), path.c_str()), 0);
  };
  const Build b = Run(faults);
  EXPECT_TRUE(b.complete);
  ASSERT_EQ(b.problem, "");
  EXPECT_EQ(b.package.entries[0].compressed, 1);
  EXPECT_EQ(b.package.entries[0].data, std::string(5000, 'a'));
}

}  // namespace
}  // namespace vesk
