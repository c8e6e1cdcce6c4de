// Packages written by the real vesker, read back through the library: listing, finding, reading
// whole and in chunks, and verifying; and the prepared launcher copy of the Windows build.
#include "reader/package.h"

#include <gtest/gtest.h>

#include <random>

#include "format/package_layout.h"
#include "reader/test_package.h"
#include "tests/package_reader.h"
#include "tests/run_program.h"
#include "tests/temp_dir.h"

namespace vesk::reader::test {
namespace {

using vesk::test::RunProgram;
using vesk::test::RunResult;
using vesk::test::TempDir;

// The lines repeat every 50, so the page deflates well and its entry ends up compressed.
std::string Page(int lines) {
  std::string s = "<html><body>\n";
  for (int i = 0; i < lines; ++i) s += "<p>Ferry " + std::to_string(i % 50) + " leaves.</p>\n";
  return s + "</body></html>\n";
}

// Random bytes do not shrink when deflated, which gets the entry stored as it is. The fixed seed
// makes the same bytes on every run.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Each test gets its own fixture and so its own directory. A second Build in one test writes over
// site.hhp and out.vesk, so a package's bytes should be dealt with before building the next.
class VeskerPackage : public ::testing::Test {
 protected:
  // Writes the files and a project that lists `lines`, and compiles it into out.vesk.
  std::string Build(const std::vector<std::pair<std::string, std::string>>& files,
                    const std::vector<std::string>& lines) {
    // The default topic is written into every project, even when pages\start.htm is not among the
    // files of that test.
    std::string project = "[OPTIONS]\nDefault topic=pages\\start.htm\n\n[FILES]\n";
    for (const auto& [name, data] : files) dir_.Write(name, data);
    for (const std::string& line : lines) project += line + "\n";
    dir_.Write("site.hhp", project);
    vesk::test::RunOptions options;
    // The project and its files are named relative to the directory, so vesker has to run inside
    // it.
    options.cwd = dir_.path();
    const RunResult r = RunProgram(VESKER_PATH, {"site.hhp", "out.vesk"}, options);
    // EXPECT rather than ASSERT, here and in Open: ASSERT returns without a value and works only
    // in functions returning void. Tests therefore check the package for null themselves.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return dir_ / "out.vesk";
  }
  std::unique_ptr<Package> Open(const std::string& path) {
    std::string err;
    std::unique_ptr<Package> package = Package::Open(path, &err);
    EXPECT_NE(package, nullptr) << err;
    return package;
  }

  TempDir dir_;
};

// One package holds both kinds of entry, a subdirectory and a name listed twice, so the lookups,
// totals and progress counts can be checked against each other.
TEST_F(VeskerPackage, ListFindReadVerify) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"pages/start.htm", Page(40)},
      {"big.htm", Page(30000)},         // compressed, many chunks
      {"photo.bin", Noise(150000, 1)},  // stored
      {"a.txt", "abc"},                 // stored: too small to gain
  };
  const std::string path =
      Build(files, {"pages\\start.htm", "big.htm", "photo.bin", "a.txt", "a.txt"});
  const std::unique_ptr<Package> package = Open(path);
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->state(), State::kComplete) << package->problem();
  EXPECT_EQ(package->default_topic(), "pages\\start.htm");
  EXPECT_FALSE(package->in_image());
  // A bare .vesk file is the package from its first byte to its last.
  EXPECT_EQ(package->package_size(), package->file_size());

  // Pairs each name as the package spells it, with a backslash, with the place of its contents in
  // `files`, where the path has a slash.
  const std::vector<std::pair<std::string, size_t>> listed = {
      {"pages\\start.htm", 0}, {"big.htm", 1}, {"photo.bin", 2}, {"a.txt", 3}};
  ASSERT_EQ(package->entries().size(), 5u);  // a.txt is listed twice
  EXPECT_EQ(package->entries()[4].name, "a.txt");
  EXPECT_EQ(package->entries()[1].compressed, 1);
  EXPECT_EQ(package->entries()[2].compressed, 0);
  uint64_t total = 0;
  for (const auto& [name, file] : listed) {
    const Entry* entry = package->Find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    std::string data, err;
    ASSERT_TRUE(package->ReadEntry(*entry, &data, &err)) << err;
    EXPECT_EQ(data, files[file].second) << name;
    total += data.size();
  }
  // Differs from the stored name in both letter case and separator, so both rules of the name
  // match are needed to find it.
  EXPECT_EQ(package->Find("PAGES/START.HTM")->number, 0u);
  EXPECT_EQ(package->Find("A.TXT")->number, 3u);  // the first of the two
  // The loop read a.txt once, but the index lists it twice, so the entries' sizes add up to 3
  // bytes more than was read.
  EXPECT_EQ(package->total_size(), total + 3);

  uint64_t last_done = 0, calls = 0;
  EXPECT_TRUE(package
                  ->Verify([&](uint64_t done, uint64_t all) {
                    // Progress may stand still between calls but must not go back, and the total
                    // has to be the same in each call.
                    EXPECT_GE(done, last_done);
                    EXPECT_EQ(all, package->total_stored_size());
                    last_done = done;
                    ++calls;
                  })
                  .empty());
  EXPECT_EQ(last_done, package->total_stored_size());
  // One call for each of the five entries: none is large enough to be reported part way through.
  EXPECT_EQ(calls, 5u);
}

// A large compressed entry comes through a fixed buffer: many chunks, in order; a sink that
// stops ends the read.
TEST_F(VeskerPackage, StreamsInChunks) {
  const std::string big = Page(30000);
  const std::unique_ptr<Package> package = Open(Build({{"big.htm", big}}, {"big.htm"}));
  ASSERT_NE(package, nullptr);
  const Entry& entry = package->entries()[0];
  std::string joined, err;
  size_t chunks = 0, largest = 0;
  ASSERT_TRUE(package->ReadEntry(
      entry,
      [&](const uint8_t* data, size_t size) {
        joined.append(reinterpret_cast<const char*>(data), size);
        largest = std::max(largest, size);
        ++chunks;
        return true;
      },
      &err))
      << err;
  EXPECT_EQ(joined, big);
  // Page(30000) is 714028 bytes, since its lines average 23.8 bytes. At no more than 65536 bytes a
  // chunk that takes at least 11 chunks, well above this bound.
  EXPECT_GT(chunks, 5u);
  EXPECT_LE(largest, 64u * 1024);

  chunks = 0;
  // The sink accepts the first chunk (1 < 2) and refuses the second (2 < 2 is false). The count of
  // 2 below shows that it is not called again after refusing.
  EXPECT_FALSE(package->ReadEntry(
      entry, [&](const uint8_t*, size_t) { return ++chunks < 2; }, &err));
  EXPECT_EQ(chunks, 2u);
  EXPECT_EQ(err, "entry 0 (big.htm): reading was stopped");
}

// The same library calls meet a package with no entries, which is complete, and then one whose
// index offset is zero, which is not.
TEST_F(VeskerPackage, EmptyAndUnfinished) {
  std::unique_ptr<Package> package = Open(Build({}, {}));
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->state(), State::kComplete) << package->problem();
  // With nothing listed there is neither data nor an index, and the package is the header alone.
  EXPECT_EQ(package->package_size(), kHeaderSize);
  EXPECT_TRUE(package->Verify().empty());

  // The mark vesker leaves when the index could not be written.
  std::string bytes = vesk::test::ReadFileBytes(Build({{"a.txt", "abc"}}, {"a.txt"}));
  // Only the offset field changes; the data and the index stay in the buffer, so the state comes
  // from the header.
  Put64(&bytes, header_field::kIndexOffsetAt, 0);
  std::string err;
  package = Package::Open(MemoryBytes(bytes), &err);
  ASSERT_NE(package, nullptr) << err;
  EXPECT_EQ(package->state(), State::kUnfinished);
  EXPECT_EQ(std::string(StateName(package->state())), "unfinished");
  // A single fault is expected: with the index not read, no entry faults can follow from the
  // missing offset.
  ASSERT_EQ(package->Verify().size(), 1u);
  EXPECT_NE(package->Verify()[0].fault.find("unfinished"), std::string::npos);
}

TEST(OpenFile, NamesThePathAndTheReason) {
  TempDir dir;
  // `error` is the start of the expected message, as the comparison below covers only that many
  // characters and lets more text follow.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "missing.vesk", "open " + (dir / "missing.vesk") + ": No such file or directory"},
      {dir.path(), "open " + dir.path() + ": Is a directory"},
      {"/dev/zero", "open /dev/zero: not a regular file"},
      {dir / "empty.vesk",
       dir / "empty.vesk" + ": not a package: 0 bytes, less than the 40-byte header"},
      {dir / "text.vesk", dir / "text.vesk" + ": not a package: it starts with \"hell\""},
  };
  // The paths in the table are only strings, so the files can be written after it, as long as that
  // is before the loop opens them.
  dir.Write("empty.vesk", "");
  // The text is 51 bytes long, enough to pass the 40-byte size check and reach the magic check,
  // whose message quotes its first four bytes, "hell".
  dir.Write("text.vesk", "hello, this is not a package at all, no, not at all");
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(Package::Open(c.path, &err), nullptr) << c.path;
    EXPECT_EQ(err.substr(0, c.error.size()), c.error);
  }
}

// The Windows build's prepared launcher copy carries tests/wine/app.vesk as RCDATA 1.
TEST(PreparedCopy, CarriesItsPackage) {
  const std::string image = VESK_PREPARED_COPY;
  // The copy exists only where the Windows build was made, so an empty path or an empty file skips
  // the test instead of failing it.
  if (image.empty() || vesk::test::ReadFileBytes(image).empty()) {
    GTEST_SKIP() << "no prepared copy built: " << image;
  }
  std::string err;
  std::unique_ptr<Package> package = Package::Open(image, &err);
  ASSERT_NE(package, nullptr) << err;
  EXPECT_TRUE(package->in_image());
  EXPECT_EQ(package->state(), State::kComplete) << package->problem();
  EXPECT_TRUE(package->Verify().empty());
  const std::string carried = vesk::test::ReadFileBytes(VESK_PREPARED_PACKAGE);
  EXPECT_EQ(package->package_size(), carried.size());
  // Comparing the bytes at package_offset() checks the offset as well as the size: a wrong place
  // of the right length would still differ.
  EXPECT_EQ(vesk::test::ReadFileBytes(image).substr(package->package_offset(), carried.size()),
            carried);
}

}  // namespace
}  // namespace vesk::reader::test
