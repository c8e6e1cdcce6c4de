/*
 * Checks the POSIX platform as a build uses it, through the bundle that NewPlatform returns. The
 * path cases work on text alone, while the sharing, profile and mapping cases make real files in a
 * temporary folder and change them behind the platform's back with links, truncation and removal.
 * Sharing lasts as long as the File objects do: a refusal is expected while one is held, and the
 * same open is expected to succeed once it is reset. The profile cases depend on order, since each
 * read follows a change to a file that the same platform has already read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "package_reader.h"
#include "platform.h"
#include "temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

class PosixPathTest : public ::testing::Test {
 protected:
  // The whole bundle is made here, so the path cases also cover the forwarding from Platform to
  // its PathOps part.
  std::unique_ptr<Platform> platform_ = NewPlatform();
};

TEST_F(PosixPathTest, FileSpecAndRelative) {
  const struct {
    const char* path;
    bool file_spec, relative;
  } cases[] = {
      {"proj", true, true},        {"proj.hhp", true, true},      {"a:b", true, true},
      {"sub/proj", false, true},   {"sub\\proj", false, true},    {"../proj", false, true},
      {"/abs/proj", false, false}, {"\\abs\\proj", false, false}, {"", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_->PathIsFileSpec(c.path), c.file_spec) << c.path;
    EXPECT_EQ(platform_->PathIsRelative(c.path), c.relative) << c.path;
  }
}

TEST_F(PosixPathTest, Canonicalize) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/work/./proj.hhp", "/work/proj.hhp"},
      {"/work/sub/../proj.hhp", "/work/proj.hhp"},
      {"/work\\sub\\..\\bin\\app.vesk", "/work/bin/app.vesk"},
      {"/work//a///b", "/work/a/b"},
      {"/../../x", "/x"},
      {"/a/b/..", "/a"},
      {"/a/b/../..", "/"},
      {"/a/b/", "/a/b/"},
      {"/", "/"},
      {"/a/.../b", "/a/.../b"},
      {"/my.dir/plan 2.0 final", "/my.dir/plan 2.0 final"},
  };
  for (const auto& c : cases) {
    // The buffer starts as "#", so a call that returns true without writing a result cannot pass
    // for a correct one.
    char out[kMaxPath] = "#";
    EXPECT_TRUE(platform_->PathCanonicalize(out, c.in)) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Too long once canonical: refused with an empty result; long but shortened: accepted.
  char out[kMaxPath] = "#";
  const std::string long_path = std::string("/").append(300, 'a');
  EXPECT_FALSE(platform_->PathCanonicalize(out, long_path.c_str()));
  // The refusal itself must empty the buffer, which held "#" before the call.
  EXPECT_STREQ(out, "");
  const std::string shortened = std::string("/").append(300, 'a') + "/../b";
  EXPECT_TRUE(platform_->PathCanonicalize(out, shortened.c_str()));
  EXPECT_STREQ(out, "/b");
  // 259 characters and the NUL fill the buffer exactly, so this is the longest path accepted.
  const std::string exactly = std::string("/").append(258, 'a');
  EXPECT_TRUE(platform_->PathCanonicalize(out, exactly.c_str()));
  EXPECT_FALSE(platform_->PathCanonicalize(out, (exactly + "a").c_str()));
}

TEST_F(PosixPathTest, RemoveFileSpecAddExtensionAppendCopy) {
  const struct {
    const char* in;
    const char* out;
  } folders[] = {
      {"/w/proj.hhp", "/w"}, {"/proj.hhp", "/"}, {"/", "/"}, {"/w/sub/", "/w/sub"}, {"proj", ""}};
  for (const auto& c : folders) {
    char path[kMaxPath];
    std::strcpy(path, c.in);
    platform_->PathRemoveFileSpec(path);
    EXPECT_STREQ(path, c.out) << c.in;
  }

  // Only the last segment is searched for a dot, so "my.dir" does not keep "proj" from getting its
  // extension. A dot with a space somewhere after it, as in "plan 2.0 final", does not count.
  const struct {
    const char* in;
    const char* out;
  } extensions[] = {
      {"/w/proj", "/w/proj.hhp"},
      {"/w/proj.hhp", "/w/proj.hhp"},
      {"/w/proj.txt", "/w/proj.txt"},
      {"/w/my.dir/proj", "/w/my.dir/proj.hhp"},
      {"/w/plan 2.0 final", "/w/plan 2.0 final.hhp"},
      {"/w/proj.", "/w/proj."},
      {"", ".hhp"},
  };
  for (const auto& c : extensions) {
    char path[kMaxPath];
    std::strcpy(path, c.in);
    platform_->PathAddExtension(path, ".hhp");
    EXPECT_STREQ(path, c.out) << c.in;
  }
  char full[kMaxPath];
  const std::string almost = std::string("/").append(255, 'a');  // 256 bytes: ".hhp" would need 260
  std::strcpy(full, almost.c_str());
  platform_->PathAddExtension(full, ".hhp");
  // An extension that does not fit leaves the path as it was; there is no return value to tell the
  // caller.
  EXPECT_EQ(std::string(full), almost);

  // Rows with a backslash stand for lines written on Windows. In "/w/sub/..\shared\a.js" the
  // dot-dot removes sub, which gives "/w/shared/a.js".
  const struct {
    const char* folder;
    const char* line;
    const char* out;
  } appends[] = {
      {"/w", "index.htm", "/w/index.htm"},
      {"/w", "css\\site.css", "/w/css/site.css"},
      {"/w/sub", "..\\shared\\a.js", "/w/shared/a.js"},
      {"/w", "\\rooted.htm", "/w/rooted.htm"},
      {"/", "a.htm", "/a.htm"},
  };
  for (const auto& c : appends) {
    char path[kMaxPath];
    std::strcpy(path, c.folder);
    EXPECT_TRUE(platform_->PathAppend(path, c.line)) << c.line;
    EXPECT_STREQ(path, c.out) << c.line;
  }
  char path[kMaxPath] = "/w";
  // The folder is short and the line alone would fit; it is the join, 261 characters long, that is
  // refused.
  EXPECT_FALSE(platform_->PathAppend(path, std::string(258, 'x').c_str()));

  char copy[kMaxPath];
  EXPECT_TRUE(platform_->PathCopy(copy, "\\abs\\proj.hhp"));
  EXPECT_STREQ(copy, "/abs/proj.hhp");
  EXPECT_FALSE(platform_->PathCopy(copy, std::string(260, 'x').c_str()));
}

// Gives each case a fresh folder holding a project that lists itself among its FILES, and a
// platform with no file open yet.
class PosixSharingTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("proj.hhp", "[FILES]\nproj.hhp\n"); }
  TempDir dir_;
  std::unique_ptr<Platform> platform_ = NewPlatform();
  std::string err_;
};

// The held project must be recognised by the file itself and not by its path: a dot segment, a
// symbolic link and a hard link are all spellings of the same file.
TEST_F(PosixSharingTest, OutputNeverOpensTheHeldProject) {
  const std::string project = dir_ / "proj.hhp";
  ASSERT_EQ(symlink(project.c_str(), (dir_ / "link.vesk").c_str()), 0);
  ASSERT_EQ(link(project.c_str(), (dir_ / "hard.vesk").c_str()), 0);
  auto held = platform_->OpenProject(project.c_str(), &err_);
  ASSERT_NE(held, nullptr) << err_;
  for (const std::string& spelling :
       {project, dir_ / "./proj.hhp", dir_ / "link.vesk", dir_ / "hard.vesk"}) {
    EXPECT_EQ(platform_->CreateOutput(spelling.c_str(), &err_), nullptr) << spelling;
    EXPECT_NE(err_.find("sharing violation"), std::string::npos) << err_;
  }
  // The content must survive the refusals. CreateOutput empties an existing file, so the check for
  // sharing has to come before anything is cut.
  EXPECT_EQ(test::ReadFileBytes(project), "[FILES]\nproj.hhp\n");
  // A source may share the project for reading.
  EXPECT_NE(platform_->OpenSource(project.c_str(), &err_), nullptr) << err_;
  // Closing the project ends the hold, and the name refused before can now be opened for output.
  held.reset();
  EXPECT_NE(platform_->CreateOutput((dir_ / "hard.vesk").c_str(), &err_), nullptr) << err_;
}

TEST_F(PosixSharingTest, SourceNeverOpensTheOutput) {
  auto output = platform_->CreateOutput((dir_ / "out.vesk").c_str(), &err_);
  ASSERT_NE(output, nullptr) << err_;
  // The hard link is made after the output was opened, so a comparison with names known at that
  // time would miss it.
  ASSERT_EQ(link((dir_ / "out.vesk").c_str(), (dir_ / "alias.htm").c_str()), 0);
  EXPECT_EQ(platform_->OpenSource((dir_ / "alias.htm").c_str(), &err_), nullptr);
  EXPECT_EQ(platform_->OpenSource((dir_ / "out.vesk").c_str(), &err_), nullptr);
  output.reset();
  EXPECT_NE(platform_->OpenSource((dir_ / "alias.htm").c_str(), &err_), nullptr) << err_;
}

// Opening a FIFO for reading normally waits for a writer, so this case would hang if the open
// blocked. /dev/zero never reaches an end, and copying it until a read returns nothing would not
// finish.
TEST_F(PosixSharingTest, OnlyRegularFilesAreSources) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ / "folder").c_str(), 0700), 0);
  for (const std::string& path :
       {dir_ / "fifo", dir_ / "folder", std::string("/dev/zero"), dir_ / "missing"}) {
    EXPECT_EQ(platform_->OpenSource(path.c_str(), &err_), nullptr) << path;
    EXPECT_FALSE(err_.empty());
  }
  EXPECT_EQ(platform_->OpenProject((dir_ / "folder").c_str(), &err_), nullptr);
}

// Writing 3 bytes over the 11 of "old content" without emptying the file first would leave "new
// content".
TEST_F(PosixSharingTest, CreateOutputEmptiesAnExistingFile) {
  dir_.Write("old.vesk", "old content");
  auto output = platform_->CreateOutput((dir_ / "old.vesk").c_str(), &err_);
  ASSERT_NE(output, nullptr) << err_;
  ASSERT_TRUE(output->Write("new", 3, &err_));
  output.reset();
  EXPECT_EQ(test::ReadFileBytes(dir_ / "old.vesk"), "new");
  EXPECT_EQ(platform_->CreateOutput((dir_ / "no/such/folder.vesk").c_str(), &err_), nullptr);
  // The reason is the bare system text, without the path, so a caller that wants the path shown
  // has to add it.
  EXPECT_EQ(err_, "No such file or directory");
}

// The profile reader keeps what it read while the file stays the same, and sees every change.
TEST(PosixProfileTest, ChangedFileIsReadAgain) {
  TempDir dir;
  const std::string path = dir / "p.hhp";
  dir.Write("p.hhp", "[OPTIONS]\nDefault topic=one.htm\n[FILES]\na\nb\n");
  auto platform = NewPlatform();
  char value[kMaxPath];
  platform->ReadProfileString("OPTIONS", "Default topic", "", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "one.htm");
  char list[16];
  // Each line counts with its own NUL, so "a" and "b" make 4; the NUL that closes the list is not
  // counted.
  EXPECT_EQ(platform->ReadProfileSection("FILES", list, sizeof list, path.c_str()), 4u);

  // The same size, and a time of change that differs even where the clock is coarse.
  dir.Write("p.hhp", "[OPTIONS]\nDefault topic=two.htm\n[FILES]\nc\nd\n");
  const timespec times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  platform->ReadProfileString("OPTIONS", "Default topic", "", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "two.htm");
  ASSERT_EQ(platform->ReadProfileSection("FILES", list, sizeof list, path.c_str()), 4u);
  EXPECT_EQ(std::string(list, 4), std::string("c\0d\0", 4));
  // With room for 4 bytes the result is 2: a cut list returns the size less two, as
  // GetPrivateProfileSection does on Windows.
  EXPECT_EQ(platform->ReadProfileSection("OPTIONS", list, 4, path.c_str()), 2u);  // cut

  // Text kept from earlier reads must not outlive the file: once it is removed, the key gives the
  // fallback and the section is empty.
  ASSERT_EQ(unlink(path.c_str()), 0);
  platform->ReadProfileString("OPTIONS", "Default topic", "gone", value, sizeof value,
                              path.c_str());
  EXPECT_STREQ(value, "gone");
  EXPECT_EQ(platform->ReadProfileSection("FILES", list, sizeof list, path.c_str()), 0u);
}

// Touching a mapped page beyond the end of its file normally raises SIGBUS. The view has to
// survive that, give zeros and then report that its data cannot be relied on.
TEST(PosixMappingTest, ViewOfAFileThatShrinksIsNotIntact) {
  TempDir dir;
  // The cut must fall on a page boundary, because the rest of a partly filled last page reads as
  // zeros without any fault.
  const long page = sysconf(_SC_PAGESIZE);
  dir.Write("big.bin", std::string(static_cast<size_t>(page) * 4, 'q'));
  auto platform = NewPlatform();
  std::string err;
  auto source = platform->OpenSource((dir / "big.bin").c_str(), &err);
  ASSERT_NE(source, nullptr) << err;
  auto view = source->MapReadOnly(static_cast<uint64_t>(page) * 4);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->data()[0], 'q');
  EXPECT_TRUE(view->Intact());
  ASSERT_EQ(truncate((dir / "big.bin").c_str(), page), 0);
  unsigned sum = 0;
  // One byte of each of the four pages is enough to touch them all. Only the first page is left,
  // so the sum is one 'q' and three zeros.
  for (long i = 0; i < page * 4; i += page) sum += view->data()[i];
  EXPECT_EQ(sum, 'q');  // the lost pages read as zeros
  EXPECT_FALSE(view->Intact());
  view.reset();

  // An empty file has nothing to map, so a caller must be ready for a null view and not take it
  // for data.
  EXPECT_EQ(source->MapReadOnly(0), nullptr);
  uint32_t count = 0;
  char buffer[8];
  // The file still has its first page, so 8 bytes can be read from the start.
  ASSERT_TRUE(source->Read(buffer, sizeof buffer, &count, &err));
  EXPECT_EQ(count, 8u);  // mapping did not move the read position
}

}  // namespace
}  // namespace vesk
