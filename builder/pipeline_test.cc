// The pipeline in process, on the real platform, against vesker's own BuildPackage: windows
// and budgets down to one file at a time (a file larger than the budget is still packed), and
// a source that vanishes after the build looked at it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "builder/cache.h"
#include "builder/parallel_build.h"
#include "compiler/package_builder.h"
#include "compiler/platform.h"
#include "tests/package_reader.h"
#include "tests/recording_reporter.h"
#include "tests/temp_dir.h"

namespace vesk::build {
namespace {

using test::ReadFileBytes;
using test::RecordingReporter;

PipelineOptions Options(int workers, size_t window, uint64_t budget) {
  PipelineOptions options;
  options.workers = workers;
  options.window = window;
  options.budget = budget;
  return options;
}

// Passes every call to the real file system, after running `before_open` on each source.
class HookedFiles : public FileSystem {
 public:
  HookedFiles(FileSystem& real, std::function<void(const char*)> before_open)
      : real_(real), before_open_(std::move(before_open)) {}
  std::unique_ptr<File> OpenProject(const char* path, std::string* err) override {
    return real_.OpenProject(path, err);
  }
  std::unique_ptr<File> CreateOutput(const char* path, std::string* err) override {
    return real_.CreateOutput(path, err);
  }
  std::unique_ptr<File> OpenSource(const char* path, std::string* err) override {
    before_open_(path);
    return real_.OpenSource(path, err);
  }
  // Sources found from their folder are opened through OpenSource above.
  std::unique_ptr<SourceFolder> NewSourceFolder() override { return real_.NewSourceFolder(); }
  bool IdentifyNear(const char* path, SourceFolder* folder, FileIdentity* identity,
                    bool* regular) override {
    return real_.IdentifyNear(path, folder, identity, regular);
  }

 private:
  FileSystem& real_;
  std::function<void(const char*)> before_open_;
};

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(11);
    std::string noise(300000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7 % 1000) + " of text\n";
    dir_.Write("big.txt", text);
    dir_.Write("noise.bin", noise);
    dir_.Write("empty.txt", "");
    std::string lines = "big.txt\nnoise.bin\nempty.txt\n";
    for (int i = 0; i < 40; ++i) {
      const std::string name = std::string("s").append(std::to_string(i)).append(".htm");
      dir_.Write(name, text.substr(i * 37, 100 + i * 50));
      lines += name + "\n";
    }
    dir_.Write("p.hhp", "[OPTIONS]\nDisplay compile progress=yes\n[FILES]\n" + lines + "big.txt\n");
    project_ = dir_ / "p.hhp";
    output_ = dir_ / "out.vesk";
  }
  // vesker's events and bytes for the project as it stands.
  void Reference() {
    const bool complete = BuildPackage(*platform_, want_, project_.c_str(), output_.c_str());
    EXPECT_EQ(complete, want_.failures.empty());
    want_bytes_ = ReadFileBytes(output_);
    unlink(output_.c_str());
  }
  bool Build(Platform& platform, const PipelineOptions& pipeline, bool use_cache,
             RecordingReporter* got, BuildStats* stats = nullptr) {
    BuildOptions options;
    options.pipeline = pipeline;
    options.use_cache = use_cache;
    return BuildInParallel(platform, *got, project_.c_str(), output_.c_str(), options, stats);
  }
  // A full build, then `victim`'s data in its package damaged, the package's identity in the
  // cache made to match again, and the build dated later, so that no source counts as racily
  // clean. `*damaged` is the victim's record.
  void BuildThenDamage(const std::string& victim, CacheRecord* damaged) {
    RecordingReporter first;
    ASSERT_TRUE(Build(*platform_, Options(2, 0, uint64_t{128} << 20), false, &first));
    CacheContents cache;
    std::string why;
    ASSERT_TRUE(ParseCache(ReadFileBytes(output_ + ".cache"), &cache, &why)) << why;
    cache.started_ns += 10'000'000'000;
    const auto record = std::find_if(cache.records.begin(), cache.records.end(),
                                     [&](const CacheRecord& r) { return r.source == victim; });
    ASSERT_NE(record, cache.records.end());
    *damaged = *record;
    std::string package = ReadFileBytes(output_);
    package[record->offset] ^= 0x55;
    test::WriteFileBytes(output_, package);
    ASSERT_EQ(StatIdentity(output_.c_str(), &cache.package), FileKind::kRegular);
    test::WriteFileBytes(output_ + ".cache", SerializeCache(cache));
  }

  test::TempDir dir_;
  std::unique_ptr<Platform> platform_ = NewPlatform();
  std::string project_;
  std::string output_;
  RecordingReporter want_;
  std::string want_bytes_;
};

TEST_F(PipelineTest, AnyWindowAndBudget) {
  Reference();
  const PipelineOptions cases[] = {
      Options(1, 0, uint64_t{128} << 20),
      Options(4, 1, uint64_t{128} << 20),  // one file claimed at a time
      Options(3, 0, 1),                    // every file larger than the budget
      Options(8, 3, 100000),               // big.txt alone, the small ones together
  };
  for (const PipelineOptions& options : cases) {
    for (bool use_cache : {false, true}) {
      RecordingReporter got;
      EXPECT_TRUE(Build(*platform_, options, use_cache, &got));
      EXPECT_EQ(got.events, want_.events) << options.workers << " " << options.window;
      EXPECT_EQ(ReadFileBytes(output_), want_bytes_) << options.workers << " " << options.window;
    }
  }
}

// Once every file is placed, before the index is made, the temporary package and the entries
// read as the package the build then puts in place: the same data, entries and index (inflated),
// only the index compressed otherwise. A loop that fails tells nothing.
TEST_F(PipelineTest, PlacedDataReadsAsThePackage) {
  for (const bool use_cache : {false, true}) {
    SCOPED_TRACE(use_cache ? "rebuilt" : "built");
    std::string image;
    uint64_t data_end = 0;
    int calls = 0;
    BuildOptions options;
    options.pipeline = Options(2, 0, uint64_t{128} << 20);
    options.use_cache = use_cache;
    options.on_data_placed = [&](const PlacedData& placed) {
      ++calls;
      data_end = placed.data_end;
      image = ReadFileBytes(placed.temp_path);
      EXPECT_EQ(image.size(), placed.data_end);
      CompletePlacedImage(placed, &image);
    };
    RecordingReporter got;
    ASSERT_TRUE(BuildInParallel(*platform_, got, project_.c_str(), output_.c_str(), options));
    ASSERT_EQ(calls, 1);
    const std::string built = ReadFileBytes(output_);
    test::ReadPackage early;
    test::ReadPackage package;
    ASSERT_EQ(test::ParsePackage(image, &early), "");
    ASSERT_EQ(test::ParsePackage(built, &package), "");
    EXPECT_EQ(image.compare(kHeaderSize, data_end - kHeaderSize, built, kHeaderSize,
                            data_end - kHeaderSize),
              0);
    EXPECT_EQ(early.index, package.index);
    EXPECT_EQ(early.header.index_offset, package.header.index_offset);
    ASSERT_EQ(early.entries.size(), package.entries.size());
    for (size_t i = 0; i < early.entries.size(); ++i) {
      EXPECT_EQ(early.entries[i].data, package.entries[i].data) << package.entries[i].name;
    }
  }
  unlink((dir_ / "s7.htm").c_str());
  int calls = 0;
  BuildOptions options;
  options.on_data_placed = [&](const PlacedData&) { ++calls; };
  RecordingReporter got;
  EXPECT_FALSE(BuildInParallel(*platform_, got, project_.c_str(), output_.c_str(), options));
  EXPECT_EQ(calls, 0);
}

// A rebuild tells every entry before it places any, and the package those make (reused data
// taken from the previous package) reads as the one then put in place. A list longer than the
// window, or one worker, tells nothing.
TEST_F(PipelineTest, PlannedEntriesMakeThePackage) {
  RecordingReporter first;
  ASSERT_TRUE(Build(*platform_, Options(2, 0, uint64_t{128} << 20), false, &first));
  dir_.Write("s3.htm", "<p>changed</p>");
  const std::string previous = ReadFileBytes(output_);
  std::string image;
  int calls = 0;
  BuildOptions options;
  options.pipeline = Options(2, 0, uint64_t{128} << 20);
  options.on_planned = [&](const PlannedData& plan) {
    ++calls;
    std::vector<FileEntry> entries;
    EXPECT_TRUE(AssemblePlannedImage(plan, reinterpret_cast<const uint8_t*>(previous.data()),
                                     previous.size(), &image, &entries));
    EXPECT_EQ(entries.size(), plan.entries.size());
    // Data not as the cache recorded it is refused.
    std::string damaged = previous;
    for (size_t i = kHeaderSize; i < damaged.size(); ++i)
      damaged[i] = static_cast<char>(~damaged[i]);
    std::string ignored;
    EXPECT_FALSE(AssemblePlannedImage(plan, reinterpret_cast<const uint8_t*>(damaged.data()),
                                      damaged.size(), &ignored, &entries));
  };
  RecordingReporter got;
  BuildStats stats;
  ASSERT_TRUE(BuildInParallel(*platform_, got, project_.c_str(), output_.c_str(), options, &stats));
  ASSERT_EQ(calls, 1);
  EXPECT_GT(stats.reused, 0u);
  test::ReadPackage planned;
  test::ReadPackage package;
  ASSERT_EQ(test::ParsePackage(image, &planned), "");
  ASSERT_EQ(test::ParsePackage(ReadFileBytes(output_), &package), "");
  EXPECT_EQ(planned.index, package.index);
  ASSERT_EQ(planned.entries.size(), package.entries.size());
  for (size_t i = 0; i < planned.entries.size(); ++i) {
    EXPECT_EQ(planned.entries[i].data, package.entries[i].data) << package.entries[i].name;
  }

  for (const PipelineOptions& pipeline :
       {Options(2, 8, uint64_t{128} << 20), Options(1, 0, uint64_t{128} << 20)}) {
    options.pipeline = pipeline;
    calls = 0;
    dir_.Write("s3.htm", "<p>changed again</p>");
    ASSERT_TRUE(BuildInParallel(*platform_, got, project_.c_str(), output_.c_str(), options));
    EXPECT_EQ(calls, 0) << pipeline.workers << " " << pipeline.window;
  }
}

// The source is looked at (its identity taken) and then gone when it is opened: the loop ends
// there exactly as vesker's does for a missing file, with or without a cache that knew it.
TEST_F(PipelineTest, SourceVanishingBeforeItIsOpened) {
  const std::string victim = dir_ / "s7.htm";
  const std::string kept = ReadFileBytes(victim);
  for (bool use_cache : {false, true}) {
    if (use_cache) {
      RecordingReporter first;
      ASSERT_TRUE(Build(*platform_, Options(2, 0, uint64_t{128} << 20), false, &first));
    }
    HookedFiles files(platform_->files(), [&](const char* path) {
      if (victim == path) unlink(path);
    });
    Platform hooked(files, platform_->profiles(), platform_->paths(), platform_->text());
    RecordingReporter got;
    EXPECT_FALSE(Build(hooked, Options(2, 0, uint64_t{128} << 20), use_cache, &got));
    const std::string bytes = ReadFileBytes(output_);
    want_ = RecordingReporter();
    Reference();  // the victim is gone now
    EXPECT_EQ(got.events, want_.events);
    EXPECT_EQ(bytes, want_bytes_);
    test::WriteFileBytes(victim, kept);
    want_ = RecordingReporter();
  }
}

// A source reused by its path, unopened, whose data in the previous package then fails its CRC
// and which is gone when it is opened to be compressed instead: the build says it cannot read it
// and fails; the rest is packed.
TEST_F(PipelineTest, ReusedSourceGoneWhenItsCopyFails) {
  const std::string victim = dir_ / "s7.htm";
  CacheRecord damaged;
  ASSERT_NO_FATAL_FAILURE(BuildThenDamage(victim, &damaged));
  const std::string kept = ReadFileBytes(victim);
  HookedFiles files(platform_->files(), [&](const char* path) {
    if (victim == path) unlink(path);
  });
  Platform hooked(files, platform_->profiles(), platform_->paths(), platform_->text());
  RecordingReporter got;
  EXPECT_FALSE(Build(hooked, Options(2, 0, uint64_t{128} << 20), true, &got));
  ASSERT_EQ(got.failures.size(), 1u);
  EXPECT_NE(got.failures[0].find("cannot read"), std::string::npos) << got.failures[0];
  EXPECT_NE(got.failures[0].find("s7.htm"), std::string::npos) << got.failures[0];
  test::WriteFileBytes(victim, kept);
}

// A source touched since (opened, hashed and found unchanged, then closed by its worker) whose
// data in the previous package fails its CRC: the writer opens it again and compresses it, and
// the package is vesker's.
TEST_F(PipelineTest, TouchedSourceCompressedAgainWhenItsCopyFails) {
  const std::string victim = dir_ / "s9.htm";
  CacheRecord damaged;
  ASSERT_NO_FATAL_FAILURE(BuildThenDamage(victim, &damaged));
  ASSERT_EQ(damaged.compressed, 1);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, victim.c_str(), times, 0), 0);

  RecordingReporter got;
  BuildStats stats;
  ASSERT_TRUE(Build(*platform_, Options(2, 0, uint64_t{128} << 20), true, &got, &stats));
  EXPECT_TRUE(stats.cache_used) << stats.cache_note;
  EXPECT_EQ(stats.reused, stats.files - 1);
  const std::string bytes = ReadFileBytes(output_);
  Reference();
  EXPECT_EQ(got.events, want_.events);
  EXPECT_EQ(bytes, want_bytes_);
}

}  // namespace
}  // namespace vesk::build
