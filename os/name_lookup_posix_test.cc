/*
 * Checks the lookup directly on a small temporary folder, then through whole package builds in
 * which the file system and the profile reader share one NameLookup. The direct tests compare the
 * paths and reasons that come back; the build tests also use listings() to measure how many folder
 * readings the work took. The files are real, and the fixture needs a file system that tells
 * letter case apart.
 */
#include "os/name_lookup_posix.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/package_builder.h"
#include "compiler/platform.h"
#include "compiler/platform_posix.h"
#include "tests/package_reader.h"
#include "tests/recording_reporter.h"
#include "tests/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

class NameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file holds its own name as its content. The pairs a.htm and A.htm, both and BOTH
    // provide the ambiguous cases, one for files and one for folders.
    for (const char* name : {"images/logo.png", "pages/about.htm", "a.htm", "A.htm", "both/x.css",
                             "BOTH/y.css", "caf\xC3\xA9.htm", "out.VESK"}) {
      dir_.Write(name, name);
    }
  }
  TempDir dir_;
  NameLookup lookup_;
};

TEST_F(NameLookupTest, FindsAsWindowsDoes) {
  const struct {
    const char* path;
    NameLookup::Names names;
    const char* found;  // nullptr: refused with `reason`
    const char* reason;
  } cases[] = {
      {"Images/Logo.PNG", NameLookup::Names::kAsWritten, "images/logo.png", ""},
      {"PAGES/about.htm", NameLookup::Names::kAsWritten, "pages/about.htm", ""},
      {"a.htm", NameLookup::Names::kAsWritten, "a.htm", ""},  // exact wins
      {"A.htm", NameLookup::Names::kAsWritten, "A.htm", ""},
      {"a.HTM", NameLookup::Names::kAsWritten, nullptr,
       "more than one name matches without regard to case: A.htm, a.htm"},
      {"Both/x.css", NameLookup::Names::kAsWritten, nullptr,
       "more than one name matches without regard to case: BOTH, both"},
      {"both/X.CSS", NameLookup::Names::kAsWritten, "both/x.css", ""},
      {"caf\xE9.htm", NameLookup::Names::kAlsoWindows1252, "caf\xC3\xA9.htm", ""},
      {"CAF\xE9.HTM", NameLookup::Names::kAlsoWindows1252, "caf\xC3\xA9.htm", ""},
      {"caf\xE9.htm", NameLookup::Names::kAsWritten, nullptr, "No such file or directory"},
      {"images/missing.png", NameLookup::Names::kAsWritten, nullptr, "No such file or directory"},
      {"nowhere/logo.png", NameLookup::Names::kAsWritten, nullptr, "No such file or directory"},
  };
  // The rows share lookup_, so later ones also run on kept listings. "Both/x.css" is refused
  // although only both/ holds x.css, because a folder is settled before its contents are
  // considered; "both/X.CSS" passes because both exists as written.
  for (const auto& c : cases) {
    std::string found, err;
    const bool ok = lookup_.Find(dir_ / c.path, c.names, &found, &err);
    // Stops at the first wrong outcome, since the checks below depend on which of found and err
    // was filled.
    ASSERT_EQ(ok, c.found != nullptr) << c.path << ": " << err;
    if (ok) {
      EXPECT_EQ(found, dir_ / c.found) << c.path;
    } else {
      EXPECT_EQ(err, c.reason) << c.path;
    }
  }
}

TEST_F(NameLookupTest, FileToCreate) {
  const struct {
    const char* path;
    const char* found;  // nullptr: refused
  } cases[] = {
      {"out.vesk", "out.VESK"},  // exists in other case: that file is replaced
      {"new.vesk", "new.vesk"}, {"IMAGES/new.vesk", "images/new.vesk"},
      {"A.HTM", nullptr},       {"nowhere/new.vesk", nullptr},
  };
  // Nothing is created here, so each row sees the same files. "A.HTM" has two candidates to
  // replace and is refused; "nowhere/new.vesk" fails because a missing folder is not made.
  for (const auto& c : cases) {
    std::string found, err;
    const bool ok = lookup_.FindForCreate(dir_ / c.path, &found, &err);
    ASSERT_EQ(ok, c.found != nullptr) << c.path << ": " << err;
    if (ok) {
      EXPECT_EQ(found, dir_ / c.found) << c.path;
    }
  }
}

TEST_F(NameLookupTest, FolderIsReadAgainOnlyWhenItChanged) {
  std::string found, err;
  ASSERT_TRUE(lookup_.Find(dir_ / "Images/Logo.png", NameLookup::Names::kAsWritten, &found, &err));
  // Both components are spelled differently from the first call but fold to the same keys, so the
  // two kept listings answer it.
  ASSERT_TRUE(lookup_.Find(dir_ / "IMAGES/LOGO.png", NameLookup::Names::kAsWritten, &found, &err));
  EXPECT_EQ(lookup_.listings(), 2);  // the folder and images/
  // Written without a call to Created, so the kept names of images/ are out of date. In the next
  // Find images exists as written, so only that folder is read again: 2 + 1 = 3.
  dir_.Write("images/Other.png", "");
  ASSERT_TRUE(lookup_.Find(dir_ / "images/other.PNG", NameLookup::Names::kAsWritten, &found, &err))
      << err;
  EXPECT_EQ(lookup_.listings(), 3);
}

// A project written on Windows in which every line differs in case from the disk: each file is
// found, and the folder is read once for the whole build, the package included.
TEST(NameLookupBuildTest, WrongCaseEverywhereListsTheFolderOnce) {
  TempDir dir;
  constexpr int kFiles = 10000;
  std::string project = "[FILES]\n";
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "page" + std::to_string(i) + ".htm";
    dir.Write("site/" + name, name);
    // Folder, name and extension are all in the wrong case, and the separator is a backslash.
    project += "SITE\\PAGE" + std::to_string(i) + ".HTM\n";
  }
  // The project's own name differs as well: the build below asks for p.hhp.
  dir.Write("P.hhp", project);
  NameLookup lookup;
  // The reader and the file system get the same lookup, so a folder read for one is not read again
  // for the other and the count covers both.
  auto files = NewPosixFileSystem(lookup);
  auto profiles = NewPosixProfileReader(lookup);
  auto paths = NewPathOps();
  AsciiTextCompare text;
  Platform platform(*files, *profiles, *paths, text);
  test::RecordingReporter reporter;
  ASSERT_TRUE(BuildPackage(platform, reporter, (dir / "p.hhp").c_str(), (dir / "out.vesk").c_str()))
      << (reporter.failures.empty() ? "" : reporter.failures[0]);
  EXPECT_EQ(lookup.listings(), 2);  // the project's folder and site/
  test::ReadPackage package;
  ASSERT_EQ(test::ParsePackage(test::ReadFileBytes(dir / "out.vesk"), &package), "");
  ASSERT_EQ(package.entries.size(), static_cast<size_t>(kFiles));
  // The entry keeps the project's spelling, while its data, the lower-case name written above,
  // shows which file on disk was read. Index 9999 being PAGE9999 also shows that the project's
  // order is kept.
  EXPECT_EQ(package.entries[kFiles - 1].name, "SITE\\PAGE9999.HTM");
  EXPECT_EQ(package.entries[kFiles - 1].data, "page9999.htm");
}

// A project that matches the disk never asks for a lookup.
TEST(NameLookupBuildTest, ExactProjectReadsNoFolder) {
  TempDir dir;
  dir.Write("p.hhp", "[FILES]\na.htm\nsub\\b.htm\n");
  dir.Write("a.htm", "a");
  dir.Write("sub/b.htm", "b");
  // The output exists beforehand too; a missing one would not be found as written and would need a
  // lookup, making the count below more than 0.
  dir.Write("out.vesk", "");
  NameLookup lookup;
  auto files = NewPosixFileSystem(lookup);
  auto profiles = NewPosixProfileReader(lookup);
  auto paths = NewPathOps();
  AsciiTextCompare text;
  Platform platform(*files, *profiles, *paths, text);
  test::RecordingReporter reporter;
  ASSERT_TRUE(
      BuildPackage(platform, reporter, (dir / "p.hhp").c_str(), (dir / "out.vesk").c_str()));
  EXPECT_EQ(lookup.listings(), 0);
}

}  // namespace
}  // namespace vesk
