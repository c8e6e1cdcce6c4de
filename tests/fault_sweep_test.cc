// Every write of a build failed in turn, whole or after half its bytes, and every read of a
// source: the build says so, the project is untouched, and the package is either complete and
// valid or visibly unfinished (index offset 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <random>

#include "compiler/package_builder.h"
#include "tests/fake_platform.h"
#include "tests/package_reader.h"
#include "tests/recording_reporter.h"

namespace vesk::test {
namespace {

struct Outcome {
  bool complete;
  std::vector<std::string> events, failures;
  std::string package;
  int writes;  // to the package
};

bool Has(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

class FaultSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(5);
    noise_.resize(9000);
    for (char& c : noise_) c = static_cast<char>(random());
    project_ =
        "[OPTIONS]\nDisplay compile progress=yes\n"
        "[FILES]\nindex.htm\nnoise.bin\nempty.js\nsite.css\nindex.htm\n";
  }

  // A fresh build of the project in memory; `inject` sets the faults.
  Outcome Build(const std::function<void(MemoryFileSystem&)>& inject = nullptr) {
    FakePlatform platform;
    platform.fs.Add("/w/index.htm", std::string(3000, 'i'));
    platform.fs.Add("/w/noise.bin", noise_);
    platform.fs.Add("/w/empty.js", "");
    platform.fs.Add("/w/site.css", std::string(70000, 'c'));
    platform.fs.Add("/w/p.hhp", project_);
    if (inject) inject(platform.fs);
    RecordingReporter reporter;
    Outcome o;
    o.complete = BuildPackage(platform, reporter, "/w/p.hhp", "/w/p.vesk");
    o.events = reporter.events;
    o.failures = reporter.failures;
    o.package = platform.fs.at("/w/p.vesk").bytes;
    o.writes = platform.fs.at("/w/p.vesk").writes;
    EXPECT_EQ(platform.fs.at("/w/p.hhp").bytes, project_);
    EXPECT_EQ(platform.fs.Logged("Write /w/p.hhp"), std::vector<std::string>{});
    return o;
  }

  // The package is valid and holds a prefix of the clean build's entries, or is unfinished.
  void ExpectValidOrUnfinished(const Outcome& o, const ReadPackage& clean,
                               const std::string& what) {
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

  std::string noise_;
  std::string project_;
};

TEST_F(FaultSweepTest, EveryWriteFails) {
  const Outcome clean = Build();
  const int writes = clean.writes;
  ASSERT_TRUE(clean.complete);
  ReadPackage clean_package;
  ASSERT_EQ(ParsePackage(clean.package, &clean_package), "");
  ASSERT_GT(writes, 5);

  int tried = 0;
  for (int k = 1; k <= writes; ++k) {
    for (bool partial : {false, true}) {
      const std::string what = "write " + std::to_string(k) + (partial ? " (partial)" : "");
      const Outcome o = Build([&](MemoryFileSystem& fs) {
        fs.at("/w/p.vesk").faults.write_fails = k;
        fs.at("/w/p.vesk").faults.partial = partial;
      });
      ++tried;
      EXPECT_FALSE(o.complete) << what;
      ASSERT_FALSE(o.failures.empty()) << what;
      EXPECT_EQ(o.failures[0].rfind("Failure cannot write", 0), 0u)
          << what << ": " << o.failures[0];
      if (k == 1) {
        // The provisional header: the build stops before the file loop.
        EXPECT_FALSE(Has(o.events, "LoopEnded")) << what;
      } else {
        const bool index_failed = Has(o.events, "IndexNotWritten");
        const bool totals = o.events.back().rfind("Built ", 0) == 0;
        EXPECT_NE(index_failed, totals) << what;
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
      const Outcome o = Build([&](MemoryFileSystem& fs) {
        fs.at(std::string("/w/") + name).faults.reads_before_failure = reads;
        fs.at(std::string("/w/") + name).faults.map_fails = true;
      });
      ++tried;
      const std::string what = std::string(name) + " after " + std::to_string(reads) + " reads";
      EXPECT_FALSE(o.complete) << what;
      ASSERT_FALSE(o.failures.empty()) << what;
      for (const std::string& failure : o.failures) {  // index.htm is listed twice
        EXPECT_EQ(failure,
                  "Failure cannot read " + std::string(name) + ": Input/output error (injected)")
            << what;
      }
      ReadPackage p;
      ASSERT_EQ(ParsePackage(o.package, &p), "") << what;
      EXPECT_EQ(p.entries.size(), 5u) << what;  // the loop goes on
    }
  }
  std::cout << "[ fault points ] " << tried << " failed reads tried\n";
}

}  // namespace
}  // namespace vesk::test
