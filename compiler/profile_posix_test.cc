#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "compiler/platform_posix.h"
#include "tests/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

// The profile reader keeps what it read while the file stays the same, and sees every change.
TEST(PosixProfileTest, ChangedFileIsReadAgain) {
  TempDir dir;
  const std::string path = dir / "p.hhp";
  dir.Write("p.hhp", "[OPTIONS]\nDefault topic=one.htm\n[FILES]\na\nb\n");
  NameLookup lookup;
  auto platform = NewPosixProfileReader(lookup);
  char value[kMaxPath];
  platform->ReadProfileString("OPTIONS", "Default topic", "", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "one.htm");
  char list[16];
  EXPECT_EQ(platform->ReadProfileSection("FILES", list, sizeof list, path.c_str()), 4u);

  // The same size, and a time of change that differs even where the clock is coarse.
  dir.Write("p.hhp", "[OPTIONS]\nDefault topic=two.htm\n[FILES]\nc\nd\n");
  const timespec times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  platform->ReadProfileString("OPTIONS", "Default topic", "", value, sizeof value, path.c_str());
  EXPECT_STREQ(value, "two.htm");
  ASSERT_EQ(platform->ReadProfileSection("FILES", list, sizeof list, path.c_str()), 4u);
  EXPECT_EQ(std::string(list, 4), std::string("c\0d\0", 4));
  EXPECT_EQ(platform->ReadProfileSection("OPTIONS", list, 4, path.c_str()), 2u);  // cut

  ASSERT_EQ(unlink(path.c_str()), 0);
  platform->ReadProfileString("OPTIONS", "Default topic", "gone", value, sizeof value,
                              path.c_str());
  EXPECT_STREQ(value, "gone");
  EXPECT_EQ(platform->ReadProfileSection("FILES", list, sizeof list, path.c_str()), 0u);
}

}  // namespace
}  // namespace vesk
