// vesker as a user runs it: exact standard output, exit status, and the package read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/package_reader.h"
#include "tests/run_program.h"
#include "tests/temp_dir.h"

namespace vesk::test {
namespace {

// Each test writes a small project into a temporary folder, runs the program at VESKER_PATH on it
// as a separate process, and compares what comes back with strings assembled by the fixture's
// helpers. Run starts the process, Compiling and Totals build the opening and closing parts of the
// expected standard output, and Package parses the file that was written. The sources have to be
// on disk before Run, and the package can be read only after it. The offsets checked follow one
// layout: a 40-byte header, the file data in the order of the project's lines, then a compressed
// index that ends the package.
const char kBanner[] =
    "vesker Version 7,2,6,298 [Veltro Vesk Builder]\n"
    "Copyright (C) 2026 Tarnwick. All rights reserved.\n"
    "\n";
const char kUsage[] =
    "vesker <infile> [<outfile>]\n"
    "\n"
    " infile    - The source (hhp) file name, .hhp is assumed unless given\n"
    " outfile   - The output file name, if not given taken from the 'Compiled file' option in "
    "the hhp file\n"
    "\n";

// The C++ standard fixes the sequence mt19937 yields for a seed, so the same n and seed give the
// same bytes on each run. The cast keeps the low 8 bits of each number. The result has no pattern
// to compress, which the tests need for a file that must end up stored.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Forty nearly identical paragraphs make the page shrink well under compression, so entries built
// from it are expected to be marked compressed. The number i changes only the title, which is
// enough to tell two pages apart.
std::string Page(int i) {
  std::string s = "<html><head><title>Page " + std::to_string(i) + "</title></head><body>\n";
  for (int k = 0; k < 40; ++k) s += "<p>Paragraph " + std::to_string(k) + " of page.</p>\n";
  return s + "</body></html>\n";
}

class VeskerTest : public ::testing::Test {
 protected:
  // A test that needs its own working folder sets options.cwd; otherwise the program starts in the
  // fixture's folder, so relative names in args resolve there.
  RunResult Run(std::vector<std::string> args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir_.path();
    return RunProgram(VESKER_PATH, args, options);
  }
  // Parses the package and expects it complete and valid.
  ReadPackage Package(const std::string& name) {
    // An empty problem string means the package parsed. The check is an EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value. After a failure the caller
    // still gets a ReadPackage, perhaps with too few entries, so check the entry count before
    // indexing into it.
    ReadPackage package;
    const std::string problem = ParsePackage(ReadFileBytes(dir_ / name), &package);
    EXPECT_EQ(problem, "") << name;
    return package;
  }
  // The project is named relative to dir_ and must already carry its extension: a run given
  // "nothing" is compared with Compiling("nothing.hhp"). The text includes the blank line that
  // follows the path.
  std::string Compiling(const std::string& project) {
    return std::string(kBanner) + "Compiling: " + dir_.path() + "/" + project + "\n\n";
  }
  // The output is given as a full path, since that is how the program prints it. The reduction is
  // signed, unlike the stored size. For one 3-byte file stored as it is, the arguments are 3 and
  // 0.
  static std::string Totals(const std::string& output, uint64_t stored, int64_t reduced) {
    return "Built " + output + ", " + std::to_string(stored) + " bytes\n" +
           "Compression reduced file size by " + std::to_string(reduced) + " bytes\n";
  }
  // Lists a.txt, `line`, a.txt: the loop ends at `line` and the package holds a.txt once.
  void ExpectLoopEndsAt(const std::string& line) {
    // The caller must have written a 3-byte a.txt first. Progress is off, so the error takes its
    // short form with the name in brackets. Had the loop gone on past the bad line, the second
    // a.txt would have been packed again, giving 6 bytes and two entries instead of 3 and one.
    dir_.Write("p.hhp", "[FILES]\na.txt\n" + line + "\na.txt\n");
    const RunResult r = Run({"p.hhp", "out.vesk"});
    EXPECT_EQ(r.out, Compiling("p.hhp") + "Error: failed to open file [" + line + "].\n\n" +
                         Totals(dir_ / "out.vesk", 3, 0));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Package("out.vesk").entries.size(), 1u);
  }
  // stat follows symbolic links, so a link whose target is absent counts as not existing. A folder
  // counts as existing.
  bool Exists(const std::string& name) {
    struct stat st;
    return stat((dir_ / name).c_str(), &st) == 0;
  }

  // gtest builds a new fixture object for each test, so each one works with its own TempDir.
  TempDir dir_;
};

TEST_F(VeskerTest, UsageForAnyOtherArgumentCount) {
  // The counts tried are 0, 3 and 4. The first element spells out its type because the element
  // type of the list cannot be deduced from nested braces alone. Usage counts as a normal outcome:
  // it goes to standard output with status 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"a", "b", "c"}, {"a", "b", "c", "d"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.out, std::string(kBanner) + kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_FALSE(Exists("a.vesk"));
  EXPECT_FALSE(Exists("b.vesk"));
}

TEST_F(VeskerTest, WorkedExampleByteForByte) {
  dir_.Write("proj.hhp", "[FILES]\na.txt\n");
  dir_.Write("a.txt", "abc");
  // The output is given without an extension, and the package is expected at out.vesk.
  const RunResult r = Run({"proj.hhp", "out"});
  EXPECT_EQ(r.out, Compiling("proj.hhp") + "\n" + Totals(dir_ / "out.vesk", 3, 0));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string bytes = ReadFileBytes(dir_ / "out.vesk");
  // 43 is the 40-byte header plus the 3 bytes of "abc". Anything beyond that is the index, so a
  // longer file proves that one was written and makes the fixed offsets read below valid.
  ASSERT_GT(bytes.size(), 43u);
  // The explicit length 32 is needed because the literal contains zero bytes, at which a plain C
  // string would end. Numbers are little-endian: at offset 16, 2B is 43, where the index starts,
  // and at offset 24 is the count of 1 file. The comparison stops at 32 because the next field is
  // the index's compressed length, which is checked against the real file size instead.
  const std::string header(
      "PGCF\x04\x00\x01\x00\x28\x00\x00\x00\x00\x00\x00\x00"
      "\x2B\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x31\x01\x00\x00",
      32);
  EXPECT_EQ(bytes.substr(0, 32), header);
  EXPECT_EQ(GetLe32(bytes, 32), bytes.size() - 43);
  EXPECT_EQ(GetLe32(bytes, 36), 0u);
  EXPECT_EQ(bytes.substr(40, 3), "abc");
  const ReadPackage p = Package("out.vesk");
  // With no default topic in the project, the field holds default.htm padded with zero bytes: 11 +
  // 249 = 260 bytes.
  EXPECT_EQ(p.default_topic, std::string("default.htm") + std::string(249, '\0'));
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_EQ(p.entries[0].name, "a.txt");
  EXPECT_EQ(p.entries[0].compressed, 0);
}

// A small site in two folders with progress on: every file round-trips, and each progress
// line agrees with its index entry.
TEST_F(VeskerTest, SiteWithProgress) {
  // The list mixes the cases that packing treats differently: text that compresses, an empty file,
  // noise that does not compress, a second path to the same file through "..", and the project
  // itself. The project's content is left empty here because its text is built from this list
  // further down.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.htm", Page(0)},
      {"pages\\about.htm", Page(1)},
      {"css\\site.css", std::string(3000, ' ') + "body { margin: 0 }\n"},
      {"pages\\empty.js", ""},
      {"img\\noise.png", RandomBytes(5000, 1)},
      {"pages\\..\\index.htm", Page(0)},
      {"proj.hhp", ""},
  };
  std::string project =
      "[OPTIONS]\r\nCompiled file=bin\\site.vesk\r\nDisplay compile progress=YES\r\n"
      "Default topic=index.htm\r\n\r\n[FILES]\r\n";
  for (const auto& [name, content] : files) project += name + "\r\n";
  dir_.Write("proj.hhp", project);
  for (const auto& [name, content] : files) {
    std::string path = name;
    for (char& c : path) c = c == '\\' ? '/' : c;
    // Two names are skipped. Writing proj.hhp here would replace the project with an empty file,
    // and the ".." path leads to index.htm, which is written under its plain name.
    if (name != "proj.hhp" && name.find("..") == std::string::npos) dir_.Write(path, content);
  }
  // The folder for the package has to exist before the run, since an output in a missing folder is
  // an error.
  ASSERT_EQ(mkdir((dir_ / "bin").c_str(), 0755), 0);

  const RunResult r = Run({"proj.hhp"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const ReadPackage p = Package("bin/site.vesk");
  ASSERT_EQ(p.entries.size(), files.size());
  // The expected progress lines take their sizes from the parsed index, so the test does not
  // depend on exactly how small the compressor makes a file. The data itself is compared with the
  // source.
  std::string expected = Compiling("proj.hhp");
  uint64_t input = 0, stored = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const ReadEntry& e = p.entries[i];
    const std::string content = files[i].first == "proj.hhp" ? project : files[i].second;
    EXPECT_EQ(e.name, files[i].first);
    EXPECT_EQ(e.data, content) << e.name;
    expected += "File: " + e.name + ", " + std::to_string(e.size) + " bytes ... " +
                std::to_string(e.stored_size) + " bytes.\n";
    input += e.size;
    stored += e.stored_size;
  }
  expected += "\n";
  // Both sums are unsigned. If the stored total were larger, the difference would wrap, and the
  // cast turns it back into a negative number.
  expected += Totals(dir_ / "bin/site.vesk", stored, static_cast<int64_t>(input - stored));
  EXPECT_EQ(r.out, expected);
  // Ten characters are compared, one more than the nine of index.htm, so the terminating zero byte
  // is checked too.
  EXPECT_EQ(p.default_topic.substr(0, 10), std::string("index.htm\0", 10));
  EXPECT_EQ(p.entries[0].compressed, 1);
  EXPECT_EQ(p.entries[2].compressed, 1);
  EXPECT_EQ(p.entries[3].size, 0u);  // empty: stored, shares its offset with the next
  EXPECT_EQ(p.entries[3].offset, p.entries[4].offset);
  EXPECT_EQ(p.entries[4].compressed, 0);  // incompressible
  EXPECT_EQ(p.entries[4].stored_size, 5000u);
}

TEST_F(VeskerTest, ProgressOnlyForYesOrTrue) {
  dir_.Write("a.txt", "abc");
  // Case and surrounding spaces do not matter and quotes are removed, but the rest must be exactly
  // yes or true: "1", "on" and "yes!" leave progress off. A null value leaves the option out of
  // the project altogether.
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"yes", true}, {"YES", true},   {"True", true},   {" tRuE ", true}, {"1", false},
               {"on", false}, {"yes!", false}, {nullptr, false}, {"\"yes\"", true}};
  for (const auto& c : cases) {
    std::string project = "[OPTIONS]\n";
    if (c.value != nullptr) project += std::string("Display compile progress=") + c.value + "\n";
    dir_.Write("p.hhp", project + "[FILES]\na.txt\n");
    const RunResult r = Run({"p.hhp", "p.vesk"});
    const bool printed = r.out.find("File: a.txt, 3 bytes ... 3 bytes.\n") != std::string::npos;
    EXPECT_EQ(printed, c.on) << (c.value ? c.value : "(absent)");
  }
}

TEST_F(VeskerTest, MissingFileEndsTheLoop) {
  dir_.Write("a.txt", "abc");
  dir_.Write("c.txt", "ccc");
  // c.txt exists, yet it must not be packed, because the loop stops at the missing line before it.
  // The package is still finished, with a.txt alone, and the failure shows in the status.
  dir_.Write("p.hhp", "[FILES]\na.txt\nmissing.htm\nc.txt\n");
  RunResult r = Run({"p.hhp", "p.vesk"});
  EXPECT_EQ(r.out, Compiling("p.hhp") + "Error: failed to open file [missing.htm].\n\n" +
                       Totals(dir_ / "p.vesk", 3, 0));
  EXPECT_EQ(r.err,
            "vesker: cannot open " + dir_.path() + "/missing.htm: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Package("p.vesk").entries.size(), 1u);

  // With progress on, the same failure is printed in the form of a progress line. The missing file
  // now comes first, so the package must be valid with no entries at all.
  dir_.Write("p.hhp", "[OPTIONS]\nDisplay compile progress=true\n[FILES]\nmissing.htm\na.txt\n");
  r = Run({"p.hhp", "p.vesk"});
  EXPECT_EQ(r.out, Compiling("p.hhp") + "File: missing.htm - Error: failed to open file.\n\n" +
                       Totals(dir_ / "p.vesk", 0, 0));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Package("p.vesk").entries.size(), 0u);
}

TEST_F(VeskerTest, NoFilesGivesTheHeaderAlone) {
  // Empty lines and lines of spaces under [FILES] do not count as files. The index offset is still
  // set, to 40, while the file count and index length are 0.
  for (const char* project : {"[OPTIONS]\n", "[FILES]\n\n  \n"}) {
    dir_.Write("p.hhp", project);
    const RunResult r = Run({"p.hhp", "p.vesk"});
    EXPECT_EQ(r.out, Compiling("p.hhp") + "\n" + Totals(dir_ / "p.vesk", 0, 0));
    EXPECT_EQ(r.status, 0);
    const std::string bytes = ReadFileBytes(dir_ / "p.vesk");
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(GetLe64(bytes, 16), 40u);
    EXPECT_EQ(GetLe32(bytes, 24), 0u);
    EXPECT_EQ(GetLe32(bytes, 28), 0u);
    EXPECT_EQ(GetLe32(bytes, 32), 0u);
  }
}

TEST_F(VeskerTest, LongFileListIsReadWhole) {
  std::string project = "[FILES]\n";
  for (int i = 0; i < 300; ++i) {
    // Each file contains its own name, so a list that was cut short or shifted shows up in the
    // last entry.
    const std::string name = std::string("f").append(std::to_string(i)).append(".txt");
    dir_.Write(name, name);
    project += name + "\n";
  }
  dir_.Write("p.hhp", project);
  const RunResult r = Run({"p.hhp", "p.vesk"});
  EXPECT_EQ(r.status, 0) << r.err;
  const ReadPackage p = Package("p.vesk");
  ASSERT_EQ(p.entries.size(), 300u);
  EXPECT_EQ(p.entries[299].name, "f299.txt");
  EXPECT_EQ(p.entries[299].data, "f299.txt");
}

TEST_F(VeskerTest, DuplicateAndDotDotLinesKeepTheirNames) {
  dir_.Write("site/a.txt", "abc");
  dir_.Write("shared/b.txt", "bbb");
  // The project lies in site while the program runs one folder above. Its lines are resolved from
  // the project's folder, but the output argument from the working folder, so the package lands
  // beside site.
  dir_.Write("site/p.hhp", "[FILES]\na.txt\n..\\shared\\b.txt\na.txt\n");
  const RunResult r = Run({"site/p.hhp", "p.vesk"});
  EXPECT_EQ(r.status, 0) << r.err;
  const ReadPackage p = Package("p.vesk");
  ASSERT_EQ(p.entries.size(), 3u);
  EXPECT_EQ(p.entries[1].name, "..\\shared\\b.txt");
  EXPECT_EQ(p.entries[1].data, "bbb");
  EXPECT_EQ(p.entries[2].name, "a.txt");
  // The offset is 40 + 3 + 3 = 46: a repeated line gets its own copy of the data after b.txt,
  // rather than pointing back to the first at 40.
  EXPECT_EQ(p.entries[2].offset, 46u);
}

TEST_F(VeskerTest, OutputNamingTheProjectLeavesItUntouched) {
  const std::string project = "[FILES]\na.txt\n";
  dir_.Write("p.hhp", project);
  dir_.Write("a.txt", "abc");
  // The symbolic and the hard link give the project names that differ as text, so comparing path
  // strings would not be enough to notice that the output is the project.
  ASSERT_EQ(symlink("p.hhp", (dir_ / "sym.vesk").c_str()), 0);
  ASSERT_EQ(link((dir_ / "p.hhp").c_str(), (dir_ / "hard.vesk").c_str()), 0);
  // The folder x does not exist, so "./x/../p.hhp" reaches the project only if the path is
  // simplified as text before it is opened. The list with one argument has no 'Compiled file'
  // option to fall back on, and must end the same way.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"p.hhp"},
                                               {"p.hhp", "p.hhp"},
                                               {"p.hhp", "./x/../p.hhp"},
                                               {"p.hhp", "sym.vesk"},
                                               {"p.hhp", "hard.vesk"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.out, Compiling("p.hhp")) << args.back();
    EXPECT_NE(r.err.find("sharing violation"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFileBytes(dir_ / "p.hhp"), project);
  }
}

TEST_F(VeskerTest, LineNamingThePackageEndsTheLoop) {
  dir_.Write("a.txt", "abc");
  // The link is made before its target exists; out.vesk appears with the first run. A listed alias
  // would otherwise have the package read itself while it is being written.
  ASSERT_EQ(symlink("out.vesk", (dir_ / "alias.htm").c_str()), 0);
  for (const char* line : {"out.vesk", ".\\out.vesk", "alias.htm"}) ExpectLoopEndsAt(line);
}

TEST_F(VeskerTest, UnopenableLinesEndTheLoopWithoutHanging) {
  dir_.Write("a.txt", "abc");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the test.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ / "folder").c_str(), 0755), 0);
  // The device path climbs more levels than a usual temporary folder has, and ".." at the root
  // stays at the root. /dev/null can be opened and reads as empty, so it has to be refused for not
  // being an ordinary file. The last line is too long for a path.
  for (const std::string& line :
       {std::string("fifo"), std::string("folder"),
        std::string("..\\..\\..\\..\\..\\..\\..\\..\\dev\\null"), std::string(260, 'x')}) {
    ExpectLoopEndsAt(line);
  }
}

// A line is packed while the path it makes fits in 259 bytes, and refused beyond.
TEST_F(VeskerTest, LongestLineThatFits) {
  // The 1 is the slash between the folder and the line. With a folder path of 20 bytes, room is
  // 238: 100 d's, a separator and 137 n's, and 20 + 1 + 238 = 259. The folder path must be at most
  // 156 bytes, or no n would be left. The name is split in two because file systems commonly limit
  // one component to 255 bytes.
  const size_t room = 259 - dir_.path().size() - 1;
  const std::string name = std::string(100, 'd') + "\\" + std::string(room - 101, 'n');
  const std::string path = std::string(100, 'd') + "/" + std::string(room - 101, 'n');
  dir_.Write(path, "abc");
  // The longer file is really there, so its refusal can come only from the length of the path.
  dir_.Write(path + "n", "abc");
  dir_.Write("p.hhp", "[FILES]\n" + name + "\n" + name + "n\n");
  const RunResult r = Run({"p.hhp", "out.vesk"});
  EXPECT_EQ(r.out, Compiling("p.hhp") + "Error: failed to open file [" + name + "n].\n\n" +
                       Totals(dir_ / "out.vesk", 3, 0));
  EXPECT_EQ(r.err, "vesker: cannot open " + name + "n: path too long\n");
  // at() throws if the package came back empty, where indexing would be undefined.
  EXPECT_EQ(Package("out.vesk").entries.at(0).name, name);
}

TEST_F(VeskerTest, MissingProjectOrOutputFolder) {
  RunResult r = Run({"nothing"});
  EXPECT_EQ(r.out, Compiling("nothing.hhp") + "Unable to open input file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists("nothing.vesk"));

  dir_.Write("p.hhp", "[FILES]\n");
  // A missing project is reported on standard output, but an output that cannot be created only on
  // standard error, so standard output ends after the opening lines.
  r = Run({"p.hhp", "no/such/out"});
  EXPECT_EQ(r.out, Compiling("p.hhp"));
  EXPECT_EQ(r.err, "vesker: cannot create " + dir_.path() +
                       "/no/such/out.vesk: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

// Projects written on Windows, against a folder tree whose names differ from their lines in
// case or code page: each file is found as Windows finds it, the package keeps each line as
// written, and the progress lines print it as written.
TEST_F(VeskerTest, WindowsProjectsFindFilesAsWindowsDoes) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  // printed_output and package differ where the name on disk has another case: the program prints
  // OUT/site.vesk as the project wrote it but writes into the existing out folder. In the code
  // page case the byte E9 must find the UTF-8 bytes C3 A9, while the package keeps E9. An empty
  // refused_line means that the run succeeds.
  const struct {
    const char* what;
    Files disk;
    std::string project;  // its FILES lines; progress on
    std::vector<std::string> args;
    std::string printed_output;  // as "Built" prints it
    std::string package;         // where it lands on disk
    Files entries;               // name in the package, data
    std::string refused_line;    // the line that ends the loop, if any
    std::string err;
  } cases[] = {
      {"folder and file in other case",
       {{"images/logo.png", "PNG"}, {"pages/about.htm", "about"}},
       "Images\\Logo.PNG\nPAGES\\about.htm\n",
       {"p.hhp", "p.vesk"},
       "p.vesk",
       "p.vesk",
       {{"Images\\Logo.PNG", "PNG"}, {"PAGES\\about.htm", "about"}},
       "",
       ""},
      {"Compiled file names an existing folder in other case",
       {{"a.htm", "abc"}, {"out/.keep", ""}},
       "a.htm\n",
       {"p.hhp"},
       "OUT/site.vesk",
       "out/site.vesk",
       {{"a.htm", "abc"}},
       "",
       ""},
      {"the project named in other case",
       {{"a.htm", "abc"}},
       "A.HTM\n",
       {"P.HHP", "p.vesk"},
       "p.vesk",
       "p.vesk",
       {{"A.HTM", "abc"}},
       "",
       ""},
      {"an output that exists in other case is the one replaced",
       {{"a.htm", "abc"}, {"P.VESK", "old"}},
       "a.htm\n",
       {"p.hhp", "p.vesk"},
       "p.vesk",
       "P.VESK",
       {{"a.htm", "abc"}},
       "",
       ""},
      {"exact names win over names in other case",
       {{"a.htm", "lower"}, {"A.htm", "upper"}},
       "A.htm\na.htm\n",
       {"p.hhp", "p.vesk"},
       "p.vesk",
       "p.vesk",
       {{"A.htm", "upper"}, {"a.htm", "lower"}},
       "",
       ""},
      {"two names in other case are refused",
       {{"a.htm", "lower"}, {"A.htm", "upper"}, {"c.htm", "c"}},
       "c.htm\nA.HTM\nc.htm\n",
       {"p.hhp", "p.vesk"},
       "p.vesk",
       "p.vesk",
       {{"c.htm", "c"}},
       "A.HTM",
       "vesker: cannot open <dir>/A.HTM: more than one name matches without regard to case: "
       "A.htm, a.htm\n"},
      {"a Windows-1252 line for a UTF-8 name",
       {{"caf\xC3\xA9.htm", "menu"}, {"docs/r\xC3\xA9sum\xC3\xA9.txt", "cv"}},
       "caf\xE9.htm\nDOCS\\R\xE9SUM\xE9.TXT\n",
       {"p.hhp", "p.vesk"},
       "p.vesk",
       "p.vesk",
       {{"caf\xE9.htm", "menu"}, {"DOCS\\R\xE9SUM\xE9.TXT", "cv"}},
       "",
       ""},
      {"a line naming the output in other case ends the loop",
       {{"a.htm", "abc"}, {"P.VESK", "old"}},
       "a.htm\np.vesk\n",
       {"p.hhp", "p.vesk"},
       "p.vesk",
       "P.VESK",
       {{"a.htm", "abc"}},
       "p.vesk",
       "vesker: cannot open <dir>/p.vesk: the file is in use by this build (sharing violation)\n"},
      {"no file of the name in any case",
       {{"a.htm", "abc"}},
       "a.htm\nB.htm\n",
       {"p.hhp", "p.vesk"},
       "p.vesk",
       "p.vesk",
       {{"a.htm", "abc"}},
       "B.htm",
       "vesker: cannot open <dir>/B.htm: No such file or directory\n"},
  };
  int number = 0;
  for (const auto& c : cases) {
    // Folders are numbered by position in the table, and the checks after the loop name case1 and
    // case3. Adding or moving a case before those means changing the numbers there.
    const std::string folder = "case" + std::to_string(number++);
    const std::string root = dir_ / folder;
    for (const auto& [name, data] : c.disk) dir_.Write(folder + "/" + name, data);
    // The 'Compiled file' option is in each project but takes effect only in the case run with a
    // single argument. The others name p.vesk on the command line, which wins.
    const std::string project =
        "[OPTIONS]\r\nCompiled file=OUT\\site.vesk\r\nDisplay compile progress=yes\r\n"
        "[FILES]\r\n" +
        c.project;
    dir_.Write(folder + "/p.hhp", project);
    RunOptions options;
    options.cwd = root;
    const RunResult r = Run(c.args, options);

    ReadPackage p;
    // A failed ASSERT leaves the whole test, so later cases do not run. It is needed here because
    // the loop below indexes both entry lists together.
    ASSERT_EQ(ParsePackage(ReadFileBytes(root + "/" + c.package), &p), "") << c.what;
    ASSERT_EQ(p.entries.size(), c.entries.size()) << c.what;
    std::string progress;
    uint64_t input = 0, stored = 0;
    for (size_t i = 0; i < p.entries.size(); ++i) {
      const ReadEntry& e = p.entries[i];
      EXPECT_EQ(e.name, c.entries[i].first) << c.what;
      EXPECT_EQ(e.data, c.entries[i].second) << c.what;
      progress += "File: " + e.name + ", " + std::to_string(e.size) + " bytes ... " +
                  std::to_string(e.stored_size) + " bytes.\n";
      input += e.size;
      stored += e.stored_size;
    }
    if (!c.refused_line.empty())
      progress += "File: " + c.refused_line + " - Error: failed to open file.\n";
    // The path is expected as typed, so a run started with P.HHP prints P.HHP although the file on
    // disk is p.hhp.
    const std::string compiling =
        std::string(kBanner) + "Compiling: " + root + "/" + c.args[0] + "\n\n";
    EXPECT_EQ(r.out, compiling + progress + "\n" +
                         Totals(root + "/" + c.printed_output, stored,
                                static_cast<int64_t>(input - stored)))
        << c.what;
    std::string err = c.err;
    // The table cannot know the temporary folder, so <dir> stands for the folder of the case.
    if (err.find("<dir>") != std::string::npos) err.replace(err.find("<dir>"), 5, root);
    EXPECT_EQ(r.err, err) << c.what;
    EXPECT_EQ(r.status, c.refused_line.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(ReadFileBytes(root + "/p.hhp"), project) << c.what;
  }
  // These show that the existing out folder and P.VESK were used instead of new names being
  // created beside them. They need a file system that tells case apart, as do the cases holding
  // both a.htm and A.htm.
  EXPECT_FALSE(Exists("case1/OUT"));
  EXPECT_FALSE(Exists("case3/p.vesk"));
}

// The output named in other case after the project is the project: never written.
TEST_F(VeskerTest, OutputNamingTheProjectInOtherCaseLeavesItUntouched) {
  const std::string project = "[FILES]\na.txt\n";
  dir_.Write("p.hhp", project);
  dir_.Write("a.txt", "abc");
  const RunResult r = Run({"p.hhp", "P.HHP"});
  EXPECT_EQ(r.out, Compiling("p.hhp"));
  EXPECT_NE(r.err.find("sharing violation"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFileBytes(dir_ / "p.hhp"), project);
  // Taking the name literally would have created a second file, P.HHP, next to the project.
  EXPECT_FALSE(Exists("P.HHP"));
}

TEST_F(VeskerTest, PathTooLongIsRefused) {
  const RunResult r = Run({std::string(300, 'p')});
  // The path is refused before the "Compiling" line, so the banner is the whole of standard
  // output.
  EXPECT_EQ(r.out, kBanner);
  EXPECT_NE(r.err.find("too long"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

// Every write that can fail, failed by a limit on the output's size: the run reports it, the
// project is untouched and the package is complete only when every write succeeded.
TEST_F(VeskerTest, OutputSizeLimitSweep) {
  dir_.Write("a.htm", Page(0));
  dir_.Write("b.bin", RandomBytes(9000, 2));
  dir_.Write("c.htm", Page(1));
  const std::string project = "[FILES]\na.htm\nb.bin\nc.htm\n";
  dir_.Write("p.hhp", project);
  // A run without a limit gives the reference package, whose size bounds the sweep.
  ASSERT_EQ(Run({"p.hhp", "full"}).status, 0);
  const std::string full = ReadFileBytes(dir_ / "full.vesk");
  int tried = 0;
  // Limits below 64 go up one byte at a time, which cuts the output at each position in the
  // 40-byte header. From there the step can be 97, as in 63, 64, 161, to keep the number of runs
  // down.
  for (size_t limit = 0; limit <= full.size();
       limit += (limit < 64 || limit + 64 > full.size()) ? 1 : 97) {
    RunOptions options;
    options.file_size_limit = static_cast<long long>(limit);
    const RunResult r = Run({"p.hhp", "cut"}, options);
    ++tried;
    const std::string bytes = ReadFileBytes(dir_ / "cut.vesk");
    ASSERT_LT(r.status, 128) << "crashed at limit " << limit;
    EXPECT_EQ(ReadFileBytes(dir_ / "p.hhp"), project);
    ASSERT_EQ(r.out.substr(0, Compiling("p.hhp").size()), Compiling("p.hhp"));
    // A limit equal to the full size must not get in the way, and the result must match the
    // reference byte for byte, so two builds of the same input have to be identical.
    if (limit >= full.size()) {
      EXPECT_EQ(r.status, 0) << limit;
      EXPECT_EQ(bytes, full);
      continue;
    }
    EXPECT_EQ(r.status, 1) << "limit " << limit;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << limit << ": " << r.err;
    // Either a complete, valid package of the files placed before the failure, or an
    // unfinished one whose index offset is still 0.
    ReadPackage p;
    // The index offset occupies bytes 16 to 23, so a file under 24 bytes is too short to hold it
    // and counts as unfinished. A non-zero offset promises a readable package, which must then
    // lack at least one of the three files.
    if (bytes.size() >= 24 && GetLe64(bytes, 16) != 0) {
      EXPECT_EQ(ParsePackage(bytes, &p), "") << limit;
      EXPECT_LT(p.entries.size(), 3u) << limit;
    }
  }
  // The count goes to the test log, since how many limits are tried depends on the size of the
  // package.
  std::cout << "[ fault points ] " << tried << " output size limits tried over a " << full.size()
            << "-byte package\n";
}

}  // namespace
}  // namespace vesk::test
