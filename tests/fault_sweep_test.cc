// Every write of a build failed in turn, whole or after half its bytes, and every read of a
// source: the build says so, the project is untouched, and the package is either complete and
// valid or visibly unfinished (index offset 0).
#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "faulty_platform.h"
#include "package_builder.h"
#include "package_reader.h"
#include "temp_dir.h"

namespace vesk::test {
namespace {

struct Outcome {
  bool complete;
  std::string out, err, package;
};

class FaultSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(5);
    std::string noise(9000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    dir_.Write("index.htm", std::string(3000, 'i'));
    dir_.Write("noise.bin", noise);
    dir_.Write("empty.js", "");
    dir_.Write("site.css", std::string(70000, 'c'));
    project_ =
        "[OPTIONS]\nDisplay compile progress=yes\n"
        "[FILES]\nindex.htm\nnoise.bin\nempty.js\nsite.css\nindex.htm\n";
    dir_.Write("p.hhp", project_);
  }

  Outcome Build(const SourceFaults& faults, int* writes = nullptr) {
    FaultyPlatform platform(NewPlatform(), faults);
    Outcome o;
    ConsoleReporter reporter("vesker");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.complete = BuildPackage(platform, reporter, (dir_ / "p.hhp").c_str(), (dir_ / "p.vesk").c_str());
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    o.package = ReadFileBytes(dir_ / "p.vesk");
    if (writes != nullptr) *writes = platform.output_writes();
    return o;
  }

  // The package is valid and holds a prefix of the clean build's entries, or is unfinished.
  void ExpectValidOrUnfinished(const Outcome& o, const ReadPackage& clean,
                               const std::string& what) {
    EXPECT_EQ(ReadFileBytes(dir_ / "p.hhp"), project_) << what;
    if (o.package.size() < 40 || GetLe64(o.package, 16) == 0) return;  // unfinished
    ReadPackage p;
    ASSERT_EQ(ParsePackage(o.package, &p), "") << what;
    ASSERT_LE(p.entries.size(), clean.entries.size()) << what;
    for (size_t i = 0; i < p.entries.size(); ++i) {
      EXPECT_EQ(p.entries[i].name, clean.entries[i].name) << what;
      if (p.entries[i].stored_size == clean.entries[i].stored_size) {
        EXPECT_EQ(p.entries[i].data, clean.entries[i].data) << what;
      }
    }
  }

  TempDir dir_;
  std::string project_;
};

TEST_F(FaultSweepTest, EveryWriteFails) {
  int writes = 0;
  const Outcome clean = Build({}, &writes);
  ASSERT_TRUE(clean.complete) << clean.err;
  ReadPackage clean_package;
  ASSERT_EQ(ParsePackage(clean.package, &clean_package), "");
  ASSERT_GT(writes, 5);

  int tried = 0;
  for (int k = 1; k <= writes; ++k) {
    for (bool partial : {false, true}) {
      const std::string what = "write " + std::to_string(k) + (partial ? " (partial)" : "");
      SourceFaults faults;
      faults.output_write_fails = k;
      faults.partial = partial;
      const Outcome o = Build(faults);
      ++tried;
      EXPECT_FALSE(o.complete) << what;
      EXPECT_EQ(o.err.rfind("vesker: cannot write", 0), 0u) << what << ": " << o.err;
      if (k == 1) {
        EXPECT_EQ(o.out, "") << what;  // the provisional header: the build stops silently
      } else {
        const bool index_failed = o.out.find("\nFailed to build file index\n") != std::string::npos;
        const bool totals = o.out.find("\nBuilt ") != std::string::npos;
        EXPECT_NE(index_failed, totals) << what << ": " << o.out;
      }
      ExpectValidOrUnfinished(o, clean_package, what);
      // The final header is the last write: when it fails, the index offset stays 0.
      if (k == writes) {
        EXPECT_EQ(GetLe64(o.package, 16), 0u) << what;
      }
    }
  }
  std::cout << "[ fault points ] " << tried << " failed writes tried over " << writes
            << " writes\n";
}

TEST_F(FaultSweepTest, EveryReadFails) {
  int tried = 0;
  // Read n of a file of size s fails, for every n up to the read that finds its end.
  for (const auto& [name, size] : {std::pair{"noise.bin", 9000}, std::pair{"index.htm", 3000}}) {
    for (int reads = 0; reads <= size / 4096; ++reads) {
      SourceFaults faults;
      faults.name = name;
      faults.reads_before_failure = reads;
      faults.map_fails = true;
      const Outcome o = Build(faults);
      ++tried;
      const std::string what = std::string(name) + " after " + std::to_string(reads) + " reads";
      EXPECT_FALSE(o.complete) << what;
      EXPECT_NE(o.err.find("vesker: cannot read " + std::string(name)), std::string::npos) << what;
      ReadPackage p;
      ASSERT_EQ(ParsePackage(o.package, &p), "") << what;
      EXPECT_EQ(p.entries.size(), 5u) << what;  // the loop goes on
      EXPECT_EQ(ReadFileBytes(dir_ / "p.hhp"), project_);
    }
  }
  std::cout << "[ fault points ] " << tried << " failed reads tried\n";
}

}  // namespace
}  // namespace vesk::test
