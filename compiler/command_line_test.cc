/*
 * Checks how arguments become paths, using real project files in a temporary folder and the
 * process's real current directory. SetUp writes the projects and remembers the directory, Expect
 * moves to a folder below the temporary one and compares both results, and TearDown moves back.
 * Since the current directory belongs to the whole process, these tests cannot run side by side in
 * threads.
 */
#include "compiler/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "compiler/platform.h"
#include "tests/temp_dir.h"

namespace vesk {
namespace {

// Runs in <temp>/work, with projects in work/, work/sub and p/.
class ResolvePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
    // A value that would show up in the output path if `proj` were wrongly looked up as proj.hhp.
    dir_.Write("work/proj.hhp", "[OPTIONS]\nCompiled file=ignored\\when\\named\\without\\ext\n");
    dir_.Write("work/proj", "[OPTIONS]\nCompiled file=\n");
    dir_.Write("work/rel.hhp", "[OPTIONS]\nCompiled file=out\\app\n");
    dir_.Write("work/bare.hhp", "[FILES]\na.htm\n");
    dir_.Write("work/abs.hhp", "[OPTIONS]\nCompiled file=" + dir_.path() + "/out/app\n");
    dir_.Write("work/winabs.hhp", "[OPTIONS]\nCompiled file=\\srv\\out\\app\n");
    dir_.Write("proj2.hhp", "[OPTIONS]\nCompiled file=bin\\app.vesk\n");
    dir_.Write("work/sub/.keep", "");
    // The dot is in the folder's name, so the project itself still counts as having no extension.
    dir_.Write("work/my.dir/proj", "");
    dir_.Write("p/.keep", "");
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_cwd_), 0); }

  // `cwd`, `input` and `output` are relative to the temporary folder, and an empty `input` or
  // `output` means that the result must be empty. `args` leaves out the program's name.
  void Expect(const std::string& cwd, std::vector<std::string> args, const std::string& input,
              const std::string& output) {
    ASSERT_EQ(chdir((dir_ / cwd).c_str()), 0);
    args.insert(args.begin(), "vesker");
    std::vector<const char*> argv;
    // The pointers refer to the strings in `args`, so the program's name has to be inserted before
    // they are collected.
    for (const std::string& a : args) argv.push_back(a.c_str());
    // Filled with a marker so that an empty result proves the buffers were cleared by the call.
    char in[kMaxPath] = "#", out[kMaxPath] = "#";
    std::string err;
    ASSERT_TRUE(ResolvePaths(*platform_, static_cast<int>(argv.size()), argv.data(), in, out, &err))
        << err;
    const std::string root = dir_.path() + "/";
    EXPECT_EQ(in, input.empty() ? "" : root + input) << args[1];
    EXPECT_EQ(out, output.empty() ? "" : root + output) << args[1];
  }

  test::TempDir dir_;
  std::unique_ptr<Platform> platform_ = NewPlatform();
  char saved_cwd_[4096];
};

TEST_F(ResolvePathsTest, OneArgument) {
  // Named without its extension, the project's own option is looked up in "proj", not proj.hhp.
  Expect("work", {"proj"}, "work/proj.hhp", "work/proj.vesk");
  Expect("work", {"rel.hhp"}, "work/rel.hhp", "work/out/app.vesk");
  // The value bin\app.vesk is anchored at the project's folder, two levels above the current
  // directory, not at work/sub.
  Expect("work/sub", {"..\\..\\proj2.hhp"}, "proj2.hhp", "bin/app.vesk");
  Expect("work/sub", {"../rel.hhp"}, "work/rel.hhp", "work/out/app.vesk");
  Expect("work", {"bare.hhp"}, "work/bare.hhp", "work/bare.hhp");
  Expect("work", {dir_ / "p/proj"}, "p/proj.hhp", "p/proj.vesk");
  Expect("work", {"abs.hhp"}, "work/abs.hhp", "out/app.vesk");
  Expect("work", {"my.dir\\proj"}, "work/my.dir/proj.hhp", "work/my.dir/proj.vesk");
  // The text after the dot, "0 final", is not taken for an extension, so one is added.
  Expect("work", {"plan 2.0 final"}, "work/plan 2.0 final.hhp", "work/plan 2.0 final.vesk");
  Expect("work", {"missing"}, "work/missing.hhp", "work/missing.vesk");
}

// The expected path lies outside the temporary folder, so Expect, which puts that folder in front,
// cannot be used.
TEST_F(ResolvePathsTest, WindowsRootedValueUsesSlashes) {
  ASSERT_EQ(chdir((dir_ / "work").c_str()), 0);
  const char* argv[] = {"vesker", "winabs.hhp"};
  char in[kMaxPath], out[kMaxPath];
  std::string err;
  ASSERT_TRUE(ResolvePaths(*platform_, 2, argv, in, out, &err));
  EXPECT_STREQ(out, "/srv/out/app.vesk");
}

TEST_F(ResolvePathsTest, TwoArguments) {
  // The second argument is anchored at the current directory; the project is not read.
  Expect("work", {"rel", "out"}, "work/rel.hhp", "work/out.vesk");
  // An extension that is already there is kept: app.pkg does not become app.pkg.vesk.
  Expect("work", {dir_ / "p/proj.hhp", "sub\\app.pkg"}, "p/proj.hhp", "work/sub/app.pkg");
  Expect("work", {"proj.hhp", "proj.hhp"}, "work/proj.hhp", "work/proj.hhp");
  Expect("work/sub", {"..\\rel.hhp", dir_ / "p/x"}, "work/rel.hhp", "p/x.vesk");
}

TEST_F(ResolvePathsTest, OtherCountsLeaveBothEmpty) {
  Expect("work", {}, "", "");
  Expect("work", {"a", "b", "c"}, "", "");
  Expect("work", {"a", "b", "c", "d"}, "", "");
}

TEST_F(ResolvePathsTest, PathsThatDoNotFitAreRefused) {
  ASSERT_EQ(chdir((dir_ / "work").c_str()), 0);
  const std::string long_name(300, 'n');
  const std::string long_abs = "/" + long_name;
  // The value's 250 bytes are within the limit alone; it is the path joined with the project's
  // folder that exceeds 259.
  dir_.Write("work/longopt.hhp", "[OPTIONS]\nCompiled file=" + std::string(250, 'o') + "\n");
  const std::vector<std::vector<const char*>> cases = {
      {"vesker", long_name.c_str()},
      {"vesker", long_abs.c_str()},
      {"vesker", "proj", long_name.c_str()},
      {"vesker", long_name.c_str(), "out"},
      {"vesker", "longopt.hhp"},
  };
  for (const auto& argv : cases) {
    char in[kMaxPath] = "#", out[kMaxPath] = "#";
    std::string err;
    EXPECT_FALSE(
        ResolvePaths(*platform_, static_cast<int>(argv.size()), argv.data(), in, out, &err))
        << argv.back();
    EXPECT_NE(err.find("too long"), std::string::npos) << err;
    // Matters most for the case `proj` with a long output, where the input had been resolved
    // before the output failed.
    EXPECT_STREQ(in, "");
    EXPECT_STREQ(out, "");
  }
}

}  // namespace
}  // namespace vesk
