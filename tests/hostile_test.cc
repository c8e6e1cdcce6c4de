// Projects nobody should write: each has a clear outcome, and none crashes or hangs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/package_reader.h"
#include "tests/run_program.h"
#include "tests/temp_dir.h"

namespace vesk::test {
namespace {

// Gives each test its own folder, since gtest builds the fixture anew every time. A test writes
// its input files first, then calls Compile, and only then Package, which reads the p.vesk that
// Compile left.
class HostileProjectTest : public ::testing::Test {
 protected:
  RunResult Compile(const std::string& project) {
    dir_.Write("p.hhp", project);
    RunOptions options;
    options.cwd = dir_.path();
    RunResult r = RunProgram(VESKER_PATH, {"p.hhp", "p.vesk"}, options);
    EXPECT_LT(r.status, 2) << r.err;  // 0 or 1, never a signal
    return r;
  }
  ReadPackage Package() {
    ReadPackage p;
    EXPECT_EQ(ParsePackage(ReadFileBytes(dir_ / "p.vesk"), &p), "");
    return p;
  }
  TempDir dir_;
};

TEST_F(HostileProjectTest, BinaryGarbageHasNoFiles) {
  // The fixed seed gives the same 65536 bytes on every run, so a failure can be repeated.
  std::mt19937 random(11);
  std::string garbage(1 << 16, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  const RunResult r = Compile(garbage);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Package().entries.size(), 0u);
}

TEST_F(HostileProjectTest, NulBytesEndALine) {
  dir_.Write("a.txt", "abc");
  // The length is passed because a string made from the literal alone would stop at the first NUL.
  Compile(std::string("[FILES]\na.txt\0junk\n\0\0\na.txt\n", 26));
  const ReadPackage p = Package();
  // Without an entry the loop below would check nothing and pass.
  ASSERT_GE(p.entries.size(), 1u);
  for (const ReadEntry& e : p.entries) EXPECT_EQ(e.name, "a.txt");
}

TEST_F(HostileProjectTest, TenMegabyteLineIsRefused) {
  dir_.Write("a.txt", "abc");
  const std::string line(10 << 20, 'x');
  const RunResult r = Compile("[FILES]\na.txt\n" + line + "\na.txt\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: failed to open file [" + line + "].\n"), std::string::npos);
  // Only the a.txt before the long line is stored; the one after it is not.
  EXPECT_EQ(Package().entries.size(), 1u);
}

TEST_F(HostileProjectTest, TwoHundredThousandLines) {
  dir_.Write("e", "");
  std::string project = "[FILES]\n";
  for (int i = 0; i < 200000; ++i) project += "e\n";
  const RunResult r = Compile(project);
  EXPECT_EQ(r.status, 0) << r.err;
  const ReadPackage p = Package();
  EXPECT_EQ(p.entries.size(), 200000u);
  // After the 268-byte fixed part each entry takes 32 bytes and its one-byte name, 6,600,268 bytes
  // in all.
  EXPECT_EQ(p.header.index_size, 268u + 200000u * 33u);
}

TEST_F(HostileProjectTest, Utf16ProjectWithByteOrderMark) {
  dir_.Write("a.txt", "abc");
  const std::string text = "[OPTIONS]\r\nDisplay compile progress=yes\r\n[FILES]\r\na.txt\r\n";
  std::string utf16 = "\xFF\xFE";
  // A zero byte after each ASCII character makes it UTF-16 little-endian, as the FF FE mark
  // announces.
  for (char c : text) utf16 += std::string{c, '\0'};
  const RunResult r = Compile(utf16);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("File: a.txt, 3 bytes ... 3 bytes.\n"), std::string::npos);
  EXPECT_EQ(Package().entries.at(0).name, "a.txt");
}

// Every byte from 0x01 to 0xFF stands in some name; the names come back exactly as written.
TEST_F(HostileProjectTest, NamesWithEveryByte) {
  std::string project = "[FILES]\n";
  std::vector<std::string> names;
  std::string name = "n";
  for (int b = 1; b <= 0xFF; ++b) {
    const char c = static_cast<char>(b);
    // Line ends and separators cannot stand inside a name; blanks only inside one.
    if (c == '\n' || c == '\r' || c == '/' || c == '\\') continue;
    name += c;
    // A full name holds 59 tested bytes between two n's. The 251 usable bytes fill four names and
    // leave 15 for a fifth, which the check for 0xFF closes.
    if (name.size() == 60 || b == 0xFF) {
      name += "n";
      names.push_back(name);
      name.assign(1, 'n');
    }
  }
  for (const std::string& n : names) {
    // The contents equal the name, so data stored under a wrong name would show.
    dir_.Write(n, n);
    project.append(n).append("\n");
  }
  const RunResult r = Compile(project);
  EXPECT_EQ(r.status, 0) << r.err;
  const ReadPackage p = Package();
  ASSERT_EQ(p.entries.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(p.entries[i].name, names[i]);
    EXPECT_EQ(p.entries[i].data, names[i]);
  }
}

}  // namespace
}  // namespace vesk::test
