/*
 * Exercises the POSIX file system on real files: which opens are refused while another file is
 * held, what counts as a source, and how a mapped view behaves when its file changes. The sharing
 * rules are kept by a table inside the file system object and not by the system, so a test must
 * make its competing opens through the same object. A file's record lasts as long as its File,
 * which is why the tests reset one handle before they expect the next open to succeed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "compiler/platform_posix.h"
#include "tests/package_reader.h"
#include "tests/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

// The file system keeps a reference to `lookup_`, so `lookup_` is declared before it and destroyed
// after it.
class PosixSharingTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("proj.hhp", "[FILES]\nproj.hhp\n"); }
  TempDir dir_;
  NameLookup lookup_;
  std::unique_ptr<FileSystem> platform_ = NewPosixFileSystem(lookup_);
  std::string err_;
};

TEST_F(PosixSharingTest, OutputNeverOpensTheHeldProject) {
  const std::string project = dir_ / "proj.hhp";
  ASSERT_EQ(symlink(project.c_str(), (dir_ / "link.vesk").c_str()), 0);
  ASSERT_EQ(link(project.c_str(), (dir_ / "hard.vesk").c_str()), 0);
  auto held = platform_->OpenProject(project.c_str(), &err_);
  ASSERT_NE(held, nullptr) << err_;
  // Four names for one file: the plain path, one with a "./" step, a symbolic link and a hard
  // link. Comparing path texts would miss the last three.
  for (const std::string& spelling :
       {project, dir_ / "./proj.hhp", dir_ / "link.vesk", dir_ / "hard.vesk"}) {
    EXPECT_EQ(platform_->CreateOutput(spelling.c_str(), &err_), nullptr) << spelling;
    EXPECT_NE(err_.find("sharing violation"), std::string::npos) << err_;
  }
  // CreateOutput opens without truncating and empties the file only once the table admits it, so a
  // refusal leaves the project's bytes in place.
  EXPECT_EQ(test::ReadFileBytes(project), "[FILES]\nproj.hhp\n");
  // A source may share the project for reading.
  EXPECT_NE(platform_->OpenSource(project.c_str(), &err_), nullptr) << err_;
  // Destroying the File removes its record, after which the same hard link can be opened for
  // writing.
  held.reset();
  EXPECT_NE(platform_->CreateOutput((dir_ / "hard.vesk").c_str(), &err_), nullptr) << err_;
}

TEST_F(PosixSharingTest, SourceNeverOpensTheOutput) {
  auto output = platform_->CreateOutput((dir_ / "out.vesk").c_str(), &err_);
  ASSERT_NE(output, nullptr) << err_;
  // The second name is made after the output was opened, so only the file's identity can tie the
  // two together.
  ASSERT_EQ(link((dir_ / "out.vesk").c_str(), (dir_ / "alias.htm").c_str()), 0);
  EXPECT_EQ(platform_->OpenSource((dir_ / "alias.htm").c_str(), &err_), nullptr);
  EXPECT_EQ(platform_->OpenSource((dir_ / "out.vesk").c_str(), &err_), nullptr);
  output.reset();
  EXPECT_NE(platform_->OpenSource((dir_ / "alias.htm").c_str(), &err_), nullptr) << err_;
}

TEST_F(PosixSharingTest, OnlyRegularFilesAreSources) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ / "folder").c_str(), 0700), 0);
  // Sources are looked at with stat before they are opened; opening a FIFO or a device could have
  // effects of its own.
  for (const std::string& path :
       {dir_ / "fifo", dir_ / "folder", std::string("/dev/zero"), dir_ / "missing"}) {
    EXPECT_EQ(platform_->OpenSource(path.c_str(), &err_), nullptr) << path;
    EXPECT_FALSE(err_.empty());
  }
  // A project is opened first and checked afterwards: a folder can be opened for reading, and it
  // is the fstat on the handle that turns it down.
  EXPECT_EQ(platform_->OpenProject((dir_ / "folder").c_str(), &err_), nullptr);
}

// A source identified and opened from the folder of the one before has the outcome its whole
// path gives: the same file, or the same refusal, a name in another letter case or a folder that
// exists only in another case being looked up as usual when it is opened.
TEST_F(PosixSharingTest, SourceOpenedNearTheLastIsTheOneItsPathNames) {
  dir_.Write("a.htm", "a");
  dir_.Write("B.htm", "bb");
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0700), 0);
  dir_.Write("sub/c.htm", "ccc");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ / "folder").c_str(), 0700), 0);
  auto output = platform_->CreateOutput((dir_ / "out.vesk").c_str(), &err_);
  ASSERT_NE(output, nullptr) << err_;
  ASSERT_EQ(link((dir_ / "out.vesk").c_str(), (dir_ / "alias.htm").c_str()), 0);
  std::unique_ptr<SourceFolder> folder = platform_->NewSourceFolder();
  // The order drives the folder handle. The first look at a.htm only records the folder and the
  // next call opens it; b.htm and missing fail there and fall back to the whole path. Changing to
  // sub/ drops the handle, SUB/ cannot be opened where case matters, and its repeat meets that
  // remembered failure. The last a.htm starts over in the first folder.
  for (const char* name : {"a.htm", "a.htm", "b.htm", "fifo", "folder", "missing", "alias.htm",
                           "sub/c.htm", "sub/c.htm", "SUB/c.htm", "SUB/c.htm", "a.htm"}) {
    const std::string path = dir_ / name;
    FileIdentity seen;
    bool regular = false;
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    // IdentifyNear does not try other letter cases, so it must agree with a plain stat: on a
    // case-sensitive disk b.htm is not found here, though opening it below finds B.htm.
    ASSERT_EQ(platform_->IdentifyNear(path.c_str(), folder.get(), &seen, &regular), exists) << name;
    if (exists) {
      EXPECT_EQ(seen.inode, static_cast<uint64_t>(st.st_ino)) << name;
      EXPECT_EQ(regular, S_ISREG(st.st_mode)) << name;
    }
    std::string near_err;
    std::unique_ptr<File> near = platform_->OpenSourceNear(path.c_str(), folder.get(), &near_err);
    // Both handles are open at once, which works because sources share reading with each other.
    std::unique_ptr<File> by_path = platform_->OpenSource(path.c_str(), &err_);
    ASSERT_EQ(near == nullptr, by_path == nullptr) << name << ": " << near_err << err_;
    if (near == nullptr) {
      EXPECT_EQ(near_err, err_) << name;
      continue;
    }
    FileIdentity want, got;
    ASSERT_TRUE(by_path->Identify(&want));
    // Compares what was recorded when one handle was opened with a fresh query on the other;
    // nothing writes to the file in between.
    ASSERT_TRUE(near->IdentifyAtOpen(&got));
    EXPECT_EQ(got, want) << name;
    // Larger than the longest source, three bytes, so one read returns the whole file.
    char bytes[8];
    uint32_t count = 0;
    ASSERT_TRUE(near->Read(bytes, sizeof bytes, &count, &near_err));
    EXPECT_EQ(count, want.size) << name;
  }
}

TEST_F(PosixSharingTest, CreateOutputEmptiesAnExistingFile) {
  dir_.Write("old.vesk", "old content");
  auto output = platform_->CreateOutput((dir_ / "old.vesk").c_str(), &err_);
  ASSERT_NE(output, nullptr) << err_;
  // Shorter than the old text on purpose: without the emptying, the file would read "new content".
  ASSERT_TRUE(output->Write("new", 3, &err_));
  output.reset();
  EXPECT_EQ(test::ReadFileBytes(dir_ / "old.vesk"), "new");
  EXPECT_EQ(platform_->CreateOutput((dir_ / "no/such/folder.vesk").c_str(), &err_), nullptr);
  EXPECT_EQ(err_, "No such file or directory");
}

TEST(PosixMappingTest, ViewOfAFileThatShrinksIsNotIntact) {
  TempDir dir;
  const long page = sysconf(_SC_PAGESIZE);
  dir.Write("big.bin", std::string(static_cast<size_t>(page) * 4, 'q'));
  NameLookup lookup;
  auto platform = NewPosixFileSystem(lookup);
  std::string err;
  auto source = platform->OpenSource((dir / "big.bin").c_str(), &err);
  ASSERT_NE(source, nullptr) << err;
  auto view = source->MapReadOnly(static_cast<uint64_t>(page) * 4);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->data()[0], 'q');
  EXPECT_TRUE(view->Intact());
  // Shrinks the file by its path, behind the file system's back, from four pages to one while the
  // view still covers four.
  ASSERT_EQ(truncate((dir / "big.bin").c_str(), page), 0);
  unsigned sum = 0;
  // Touches one byte in each page. Reading a mapped page that lies wholly past the end of its file
  // normally raises SIGBUS, so getting through the loop shows that the view deals with it. Only
  // the first page still adds its 'q'.
  for (long i = 0; i < page * 4; i += page) sum += view->data()[i];
  EXPECT_EQ(sum, 'q');  // the lost pages read as zeros
  EXPECT_FALSE(view->Intact());
  view.reset();

  EXPECT_EQ(source->MapReadOnly(0), nullptr);
  uint32_t count = 0;
  char buffer[8];
  // The file still holds one page, so eight bytes can be read from the start; from the old end the
  // count would be 0.
  ASSERT_TRUE(source->Read(buffer, sizeof buffer, &count, &err));
  EXPECT_EQ(count, 8u);  // mapping did not move the read position
}

// The view keeps the file it was made from when another file is renamed over its name.
TEST(PosixMappingTest, ViewOfAFileReplacedByRenameKeepsItsContent) {
  TempDir dir;
  dir.Write("a.htm", std::string(5000, 'a'));
  dir.Write("new.htm", "replaced");
  NameLookup lookup;
  auto platform = NewPosixFileSystem(lookup);
  std::string err;
  auto source = platform->OpenSource((dir / "a.htm").c_str(), &err);
  ASSERT_NE(source, nullptr) << err;
  auto view = source->MapReadOnly(5000);
  ASSERT_NE(view, nullptr);
  // The rename gives the name to another file, while the open handle and the mapping stay with the
  // first. That one keeps its 5000 bytes, so the view remains intact.
  ASSERT_EQ(rename((dir / "new.htm").c_str(), (dir / "a.htm").c_str()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view->data()), 5000), std::string(5000, 'a'));
  EXPECT_TRUE(view->Intact());
}

}  // namespace
}  // namespace vesk
