/*
 * Checks the POSIX path rules through the PathOps interface: what counts as a bare name or a
 * relative path, how dot segments are folded, and how paths are cut, extended, joined and copied
 * in kMaxPath buffers. Tables of inputs and expected results run in loops that print the input on
 * a failure, and the length limit is probed separately after them. The rules work on the text
 * alone, so the paths need not exist.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/path_ops.h"

namespace vesk {
namespace {

class PosixPathTest : public ::testing::Test {
 protected:
  std::unique_ptr<PathOps> platform_ = NewPathOps();
};

TEST_F(PosixPathTest, FileSpecAndRelative) {
  // A colon is no separator here, so "a:b" is a bare name. The empty string has no separator at
  // all and counts as both a bare name and relative.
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
    char out[kMaxPath] = "#";
    EXPECT_TRUE(platform_->PathCanonicalize(out, c.in)) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Too long once canonical: refused with an empty result; long but shortened: accepted.
  char out[kMaxPath] = "#";
  const std::string long_path = std::string("/").append(300, 'a');
  EXPECT_FALSE(platform_->PathCanonicalize(out, long_path.c_str()));
  EXPECT_STREQ(out, "");
  // 306 characters go in and 2 come out: the limit applies to the result, not to the source.
  const std::string shortened = std::string("/").append(300, 'a') + "/../b";
  EXPECT_TRUE(platform_->PathCanonicalize(out, shortened.c_str()));
  EXPECT_STREQ(out, "/b");
  // The slash and 258 letters make 259 characters, which with the NUL fill the 260 bytes; one more
  // letter is refused.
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

  // The last dot of "plan 2.0 final" has a space after it, so it does not start an extension,
  // while a lone final dot does count as one.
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
  EXPECT_EQ(std::string(full), almost);

  // A leading separator in the line is skipped, so the line cannot replace the folder. The folder
  // "/" joins to "//a.htm" first, and canonicalising folds the doubled separator.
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
  // Folder, separator and line would take 2 + 1 + 258 = 261 characters, over the limit of 259.
  EXPECT_FALSE(platform_->PathAppend(path, std::string(258, 'x').c_str()));

  char copy[kMaxPath];
  EXPECT_TRUE(platform_->PathCopy(copy, "\\abs\\proj.hhp"));
  EXPECT_STREQ(copy, "/abs/proj.hhp");
  EXPECT_FALSE(platform_->PathCopy(copy, std::string(260, 'x').c_str()));
}

}  // namespace
}  // namespace vesk
