// The whole-file read and the temporary file, on the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "os/temp_file.h"
#include "os/whole_file.h"
#include "tests/temp_dir.h"

namespace vesk {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ReadWholeFileTest, ReadsRegularFilesAndRefusesTheRestWithoutWaiting) {
  test::TempDir dir;
  dir.Write("page.htm", std::string(70000, 'p'));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  struct Case {
    const char* name;
    bool read;
    const char* err;
  };
  const Case cases[] = {
      {"page.htm", true, ""},
      // No writer ever opens the FIFO: a blocking open or read would hang the test.
      {"fifo", false, "read: not a regular file"},
      {"", false, "read: not a regular file"},  // the folder itself
      // Read without end, were it read: refused through a link too.
      {"zero", false, "read: not a regular file"},
      {"missing", false, "open: No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string bytes = "old";
    std::string err;
    FileIdentity identity;
    EXPECT_EQ(ReadWholeFile((dir / c.name).c_str(), &bytes, &err, &identity), c.read) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    if (c.read) {
      EXPECT_EQ(bytes, std::string(70000, 'p'));
      EXPECT_EQ(identity.size, 70000u);
    }
  }
}

#ifdef __linux__
// /proc's files say they hold 0 bytes and give more to a read: what a file has past the size it
// had when opened (like what a writer appends meanwhile) is not read.
TEST(ReadWholeFileTest, ReadsNoMoreThanTheSizeTheFileHadWhenOpened) {
  std::string bytes = "old";
  std::string err;
  FileIdentity identity;
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", &bytes, &err, &identity)) << err;
  EXPECT_EQ(identity.size, 0u);
  EXPECT_EQ(bytes, "");
}
#endif

TEST(TempFileTest, RenamedOverItsTargetOnlyWhenKept) {
  test::TempDir dir;
  dir.Write("out.bin", "previous");
  std::string err;
  {
    TempFile dropped(dir / "out.bin.tmp");
    ASSERT_TRUE(dropped.Create(&err)) << err;
    ASSERT_TRUE(dropped.Write("half", 4, &err)) << err;
  }  // never renamed: removed, the target as it was
  EXPECT_NE(access((dir / "out.bin.tmp").c_str(), F_OK), 0);
  EXPECT_EQ(Contents(dir / "out.bin"), "previous");

  TempFile kept(dir / "out.bin.tmp");
  ASSERT_TRUE(kept.Create(&err)) << err;
  ASSERT_TRUE(kept.Write("whole", 5, &err)) << err;
  ASSERT_TRUE(kept.RenameOver((dir / "out.bin").c_str(), &err)) << err;
  EXPECT_EQ(Contents(dir / "out.bin"), "whole");
  EXPECT_NE(access((dir / "out.bin.tmp").c_str(), F_OK), 0);

  TempFile lost(dir / "out.bin.tmp");
  ASSERT_TRUE(lost.Create(&err)) << err;
  EXPECT_FALSE(lost.RenameOver((dir / "no-folder/out.bin").c_str(), &err));
  EXPECT_EQ(err, "No such file or directory");
  EXPECT_NE(access((dir / "out.bin.tmp").c_str(), F_OK), 0);  // removed after the failure
}

}  // namespace
}  // namespace vesk
