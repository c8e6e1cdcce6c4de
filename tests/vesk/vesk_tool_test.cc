// The vesk tool's inspection verbs, black-box: exact output, exit statuses, --json read back,
// and extraction that never writes outside its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "format/package_layout.h"
#include "tests/package_reader.h"
#include "tests/run_program.h"
#include "tests/temp_dir.h"
#include "tests/vesk/package_maker.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// An empty `cwd` is the default; tests that pass relative paths or leave out the target folder set
// it.
RunResult Vesk(const std::vector<std::string>& args, const std::string& cwd = "") {
  RunOptions options;
  options.cwd = cwd;
  return RunProgram(VESK_PATH, args, options);
}

// Counts newlines, so text without a final one counts one line less. The tests use it to ask for
// one message per refused or faulty entry.
size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Three entries: two compressed, one stored.
std::vector<MadeEntry> SmallSite() {
  // The runs of one letter make deflate win for the first two, and the last is stored because it
  // asks for no compression. The order matters: messages elsewhere are expected to say "entry 1
  // (pages\b.htm)" and "entry 2 (style.css)", counted from 0.
  return {{"index.htm", std::string(300, 'a') + "<p>home</p>"},
          {"pages\\b.htm", std::string(200, 'b') + "<p>b</p>"},
          {"style.css", "p{}", false}};
}

// A package whose index says 0 where it starts: the build that wrote it did not finish.
std::string Unfinished(std::string bytes) {
  // Only the header field changes; the data and the index are still in the file behind it.
  SetLe(&bytes, header_field::kIndexOffsetAt, 0, 8);
  return bytes;
}

// A package whose header has a wrong version: opened, but not one a reader can rely on.
std::string DamagedHeader(std::string bytes) {
  // One above the 0x00010004 that the info test expects of app.vesk.
  SetLe(&bytes, header_field::kVersionAt, 0x00010005, 4);
  return bytes;
}

// The second entry's recorded checksum does not match its data.
MadePackage BadChecksum() {
  std::vector<MadeEntry> entries = SmallSite();
  // This takes effect only because the entry is compressed. Its data stays intact, so what it
  // inflates to still equals the original, which the extraction test with --force relies on.
  entries[1].checksum = 12345;
  return MakePackage(entries);
}

const char kAppVesk[] = VESK_SOURCE_DIR "/tests/wine/app.vesk";

// tests/wine/app.vesk, as vesker wrote it: a fixed file, so its figures are fixed.
TEST(VeskInspect, ExactOutputForASmallPackage) {
  RunResult info = Vesk({"info", kAppVesk});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, "");
  // The figures hang together: a 40-byte header and 260 stored bytes put the index at 300, and its
  // 90 stored bytes end the file at 390. The total of 355 is 242 + 96 + 17, and 260 / 355 gives
  // the 73.2%.
  EXPECT_EQ(info.out, std::string("package:            ") + kAppVesk +
                          "\n"
                          "file size:          390 bytes\n"
                          "state:              complete\n"
                          "magic:              PGCF\n"
                          "version:            0x00010004\n"
                          "header size:        40\n"
                          "index offset:       300\n"
                          "index size:         397\n"
                          "index stored size:  90\n"
                          "entry count:        3\n"
                          "default topic:      index.htm\n"
                          "total size:         355 bytes\n"
                          "total stored size:  260 bytes\n"
                          "ratio:              73.2%\n");

  RunResult list = Vesk({"list", kAppVesk});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  // Figures are aligned to the right under their headings, and the last row sums both columns and
  // leaves the method blank.
  EXPECT_EQ(list.out,
            "size  stored  method   name\n"
            " 242     170  deflate  index.htm\n"
            "  96      73  deflate  pages\\about.htm\n"
            "  17      17  stored   style.css\n"
            " 355     260           3 entries\n");

  RunResult verify = Vesk({"verify", kAppVesk});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.err, "");
  EXPECT_EQ(verify.out, "3 entries, all sound\n");
}

TEST(VeskInspect, ListColumnsWidenForLargeFigures) {
  TempDir dir;
  WriteFileBytes(dir / "p.vesk",
                 MakePackage({{"big.bin", std::string(1234567, 'x')}, {"a", "12", false}}).bytes);
  RunResult list = Vesk({"list", dir / "p.vesk"});
  EXPECT_EQ(list.status, 0) << list.err;
  // How far zlib shrinks the run is not fixed here, so the expected figure comes from packing the
  // same entry again.
  const std::string stored =
      std::to_string(MakePackage({{"big.bin", std::string(1234567, 'x')}}).stored_sizes[0]);
  char expected[512];
  // The size column grows to the 7 digits of 1234567 and of the sum 1234569, while the stored
  // column keeps the 6 characters of its heading.
  std::snprintf(expected, sizeof expected,
                "   size  stored  method   name\n"
                "1234567  %6s  deflate  big.bin\n"
                "      2       2  stored   a\n"
                "1234569  %6s           2 entries\n",
                stored.c_str(), std::to_string(std::stoul(stored) + 2).c_str());
  EXPECT_EQ(list.out, expected);
}

// One run of the tool and what it must answer. The status tells the cases apart: 0 when all went
// well, 1 when a package was opened but something in it is wrong or not found, 2 when the package
// cannot be used at all or the command line is wrong.
struct StatusCase {
  const char* what;
  std::string bytes;              // the package file; empty: no file at all
  std::vector<std::string> args;  // "P" stands for the package's path
  int status;
  const char* err_contains;  // in every case but a sound package, exactly one stderr line
};

TEST(VeskInspect, ExitStatusSaysWhatHappened) {
  const std::string sound = MakePackage(SmallSite()).bytes;
  const std::string bad_checksum = BadChecksum().bytes;
  const std::string unfinished = Unfinished(sound);
  const std::string damaged = DamagedHeader(sound);
  const std::string not_package = "<html>not a package at all</html>";
  const StatusCase cases[] = {
      {"sound info", sound, {"info", "P"}, 0, ""},
      {"sound list", sound, {"list", "P", "--json"}, 0, ""},
      {"sound verify", sound, {"verify", "P"}, 0, ""},
      {"sound cat", sound, {"cat", "P", "STYLE.CSS"}, 0, ""},
      {"bad data: info reads only the index", bad_checksum, {"info", "P"}, 0, ""},
      {"bad data: verify", bad_checksum, {"verify", "P"}, 1, "entry 1 (pages\\b.htm)"},
      {"bad data: cat", bad_checksum, {"cat", "P", "pages/b.htm"}, 1, "entry 1 (pages\\b.htm)"},
      {"unfinished info", unfinished, {"info", "P"}, 1, "unfinished"},
      {"unfinished list", unfinished, {"list", "P"}, 1, "unfinished"},
      {"unfinished verify", unfinished, {"verify", "P"}, 1, "unfinished"},
      {"damaged info", damaged, {"info", "P", "--json"}, 1, "damaged"},
      {"damaged verify", damaged, {"verify", "P"}, 1, "version"},
      {"not a package", not_package, {"info", "P"}, 2, "P: "},
      {"not a package, verify", not_package, {"verify", "P"}, 2, "P: "},
      {"not a package, extract", not_package, {"extract", "P", "-C", "out"}, 2, "P: "},
      {"missing", "", {"list", "P"}, 2, "P: "},
      {"missing, cat", "", {"cat", "P", "a"}, 2, "P: "},
      {"no entry of that name", sound, {"cat", "P", "nothere.htm"}, 1, "nothere.htm"},
      {"no package named", sound, {"info"}, 2, "vesk info: "},
      {"two packages", sound, {"info", "P", "P"}, 2, "vesk info: "},
      {"unknown option", sound, {"verify", "P", "--fast"}, 2, "--fast"},
      {"cat without a name", sound, {"cat", "P"}, 2, "vesk cat: "},
  };
  // Each case gets its own folder, so a case without a package file cannot find one left by the
  // case before it.
  for (const StatusCase& c : cases) {
    TempDir dir;
    const std::string path = dir / "p.vesk";
    if (!c.bytes.empty()) WriteFileBytes(path, c.bytes);
    std::vector<std::string> args;
    // Only an argument that is exactly "P" is replaced; names such as "pages/b.htm" pass through
    // unchanged.
    for (const std::string& arg : c.args) args.push_back(arg == "P" ? path : arg);
    const RunResult run = Vesk(args, dir.path());
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
    // An expectation of "P: " grows into the full "vesk: PATH: " prefix, which cannot be written
    // in the table because the path differs from run to run.
    const std::string expected_err =
        std::string(c.err_contains) == "P: " ? "vesk: " + path + ": " : c.err_contains;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "") << c.what;
    } else {
      EXPECT_NE(run.err.find(expected_err), std::string::npos) << c.what << "\n" << run.err;
      // With status 2 there is nothing to show, so standard output must stay empty. Status 1 is
      // left out of this check because a command may still print there, as verify does with its
      // summary.
      if (c.status == 2) {
        EXPECT_EQ(Lines(run.err), 1u) << c.what << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.what;
      }
    }
  }
}

TEST(VeskInspect, HelpAndVersion) {
  for (const char* verb : {"info", "list", "verify", "extract", "cat"}) {
    const RunResult help = Vesk({verb, "--help"});
    EXPECT_EQ(help.status, 0) << verb;
    EXPECT_NE(help.out.find(std::string("vesk ") + verb), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("PACKAGE"), std::string::npos) << help.out;
    // Help that was asked for is a result, not an error, so it belongs on standard output alone.
    EXPECT_EQ(help.err, "");
  }
}

TEST(VeskInspect, VerifyReportsEachFaultAndSumsUp) {
  TempDir dir;
  WriteFileBytes(dir / "p.vesk", BadChecksum().bytes);
  const RunResult verify = Vesk({"verify", dir / "p.vesk"});
  EXPECT_EQ(verify.status, 1);
  // The count still covers all 3 entries, so the fault in entry 1 does not cut the check short.
  EXPECT_EQ(verify.out, "3 entries, 1 fault\n");
  EXPECT_EQ(Lines(verify.err), 1u) << verify.err;
  // rfind with position 0 can match only at the very start, which makes this a test of the prefix.
  EXPECT_EQ(verify.err.rfind("vesk: " + (dir / "p.vesk") + ": entry 1 (pages\\b.htm): ", 0), 0u)
      << verify.err;

  const RunResult json = Vesk({"verify", dir / "p.vesk", "--json"});
  EXPECT_EQ(json.status, 1);
  // The report must be complete JSON even though the exit status says that a fault was found.
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["state"], "complete");
  ASSERT_EQ(report["faults"].size(), 1u);
  EXPECT_EQ(report["faults"][0]["entry"], 1);
  EXPECT_EQ(report["faults"][0]["name"], "pages\\b.htm");
  EXPECT_TRUE(report["faults"][0]["fault"].is_string());

  WriteFileBytes(dir / "u.vesk", Unfinished(MakePackage(SmallSite()).bytes));
  const RunResult unfinished = Vesk({"verify", dir / "u.vesk", "--json"});
  EXPECT_EQ(unfinished.status, 1);
  const nlohmann::json faults = nlohmann::json::parse(unfinished.out)["faults"];
  ASSERT_GE(faults.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(unfinished.out)["state"], "unfinished");
  // This fault belongs to the package as a whole and not to one entry, so there is no number or
  // name to give.
  EXPECT_TRUE(faults[0]["entry"].is_null());
  EXPECT_TRUE(faults[0]["name"].is_null());
}

TEST(VeskInspect, JsonReadsBack) {
  TempDir dir;
  // The lone byte 0xE9 is not valid UTF-8 and is read as Windows-1252, while the third name is
  // UTF-8 already. The default topic goes through the same conversion as the entry names.
  const MadePackage made = MakePackage({{"index.htm", std::string(500, 'i')},
                                        {"caf\xe9.htm", "x", false},
                                        {"\xc3\xa9t\xc3\xa9.htm", "y", false}},
                                       "caf\xe9.htm");
  WriteFileBytes(dir / "p.vesk", made.bytes);

  const RunResult info = Vesk({"info", dir / "p.vesk", "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  const nlohmann::json i = nlohmann::json::parse(info.out);
  EXPECT_EQ(i["state"], "complete");
  EXPECT_EQ(i["package_size"], made.bytes.size());
  EXPECT_EQ(i["entry_count"], 3);
  EXPECT_EQ(i["default_topic"], "caf\xc3\xa9.htm");
  // The index follows the last entry directly, and that entry is the single byte "y".
  EXPECT_EQ(i["index_offset"], made.offsets[2] + 1);
  EXPECT_TRUE(i["index_size"].is_number() && i["index_stored_size"].is_number());
  // 500 + 1 + 1 bytes; in the stored total below, only the first figure shrinks, as the two single
  // bytes are stored plainly.
  EXPECT_EQ(i["total_size"], 502);
  EXPECT_EQ(i["total_stored_size"], made.stored_sizes[0] + 2);

  const RunResult list = Vesk({"list", dir / "p.vesk", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const nlohmann::json l = nlohmann::json::parse(list.out);
  EXPECT_EQ(l["default_topic"], "caf\xc3\xa9.htm");
  ASSERT_EQ(l["entries"].size(), 3u);
  const nlohmann::json& first = l["entries"][0];
  EXPECT_EQ(first["name"], "index.htm");
  EXPECT_EQ(first["size"], 500);
  EXPECT_EQ(first["stored_size"], made.stored_sizes[0]);
  EXPECT_EQ(first["compressed"], true);
  // The first entry's data starts right behind the 40-byte header.
  EXPECT_EQ(first["offset"], 40);
  EXPECT_EQ(first["checksum"], ChecksumFromZero(std::string(500, 'i')));
  EXPECT_EQ(l["entries"][1]["name"], "caf\xc3\xa9.htm");  // Windows-1252 read as such
  EXPECT_EQ(l["entries"][1]["compressed"], false);
  EXPECT_EQ(l["entries"][1]["checksum"], 0);
  EXPECT_EQ(l["entries"][2]["name"], "\xc3\xa9t\xc3\xa9.htm");  // UTF-8 kept
}

TEST(VeskInspect, CatWritesTheBytesUnchanged) {
  TempDir dir;
  std::string binary;
  // 7 and 256 have no common factor, so the values run through all 256 bytes before they repeat,
  // 16 times over in 4096 steps.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 7 % 256);
  // Line ends of several kinds and the byte 0x1A, which a stream in text mode on Windows would
  // translate or take for the end of the file.
  binary += "\r\n\n\r\x1a";
  // One entry is stored and the other repeats enough to be deflated, so both ways of reading are
  // covered. The names asked for below differ in case and in the kind of slash, and must still be
  // found.
  WriteFileBytes(dir / "p.vesk",
                 MakePackage({{"a.bin", binary, false}, {"img\\B.bin", binary + binary}}).bytes);
  const RunResult stored = Vesk({"cat", dir / "p.vesk", "A.BIN"});
  EXPECT_EQ(stored.status, 0);
  EXPECT_TRUE(stored.out == binary);
  const RunResult inflated = Vesk({"cat", dir / "p.vesk", "img/b.bin"});
  EXPECT_EQ(inflated.status, 0);
  EXPECT_TRUE(inflated.out == binary + binary);
}

// The prepared launcher copy of the Windows builds carries tests/wine/app.vesk as RCDATA 1.
TEST(VeskInspect, ReadsAPreparedLauncherCopy) {
  const std::string image = VESK_PREPARED_IMAGE;
  if (image.empty()) GTEST_SKIP() << "no Windows build configured";
  // An empty path skips the test, but a configured image that is not there fails it, so a
  // forgotten build does not pass unnoticed.
  ASSERT_TRUE(fs::exists(image)) << image << " is missing: build the win32 preset first";
  const RunResult list = Vesk({"list", image});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, Vesk({"list", kAppVesk}).out);
  EXPECT_EQ(Vesk({"verify", image}).out, "3 entries, all sound\n");
  const RunResult info = Vesk({"info", image, "--json"});
  EXPECT_EQ(info.status, 0) << info.err;
  // This is the size of the package carried inside, the same 390 bytes as app.vesk, and not the
  // size of the image around it.
  EXPECT_EQ(nlohmann::json::parse(info.out)["package_size"], 390);
  TempDir dir;
  EXPECT_EQ(Vesk({"extract", image, "-C", dir / "out"}).status, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out/pages/about.htm"),
            ReadFileBytes(VESK_SOURCE_DIR "/tests/wine/app/pages/about.htm"));
}

// What vesker packs comes back out byte for byte.
TEST(VeskExtract, GivesBackWhatVeskerPacked) {
  TempDir dir;
  std::string big;
  // The numbers repeat after 977 lines, which is under 9 KB and so within deflate's window of 32
  // KiB. The file comes to about 2.7 MB and still packs small.
  for (int i = 0; i < 300000; ++i) big += "line " + std::to_string(i * 31 % 977) + "\n";
  dir.Write("site/index.htm", "<h1>home</h1>");
  dir.Write("site/pages/big.txt", big);
  // An entry of no bytes must come back as an empty file and not be left out.
  dir.Write("site/pages/empty.htm", "");
  dir.Write("site/site.hhp",
            "[OPTIONS]\r\nCompiled file=site.vesk\r\n\r\n[FILES]\r\nindex.htm\r\n"
            "pages\\big.txt\r\npages\\empty.htm\r\n");
  // Everything after this needs the package, so the test stops here if packing fails.
  ASSERT_EQ(RunProgram(VESKER_PATH, {dir / "site/site.hhp"}).status, 0);
  const RunResult extract = Vesk({"extract", dir / "site/site.vesk", "-C", dir / "out"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  // A successful extraction prints nothing on either stream.
  EXPECT_EQ(extract.out + extract.err, "");
  for (const char* name : {"index.htm", "pages/big.txt", "pages/empty.htm"}) {
    EXPECT_TRUE(ReadFileBytes(dir / (std::string("out/") + name)) ==
                ReadFileBytes(dir / (std::string("site/") + name)))
        << name;
  }
  EXPECT_EQ(Vesk({"verify", dir / "site/site.vesk"}).out, "3 entries, all sound\n");
}

// Every file and link under `root`, as paths relative to it ("link -> target" for links).
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> found;
  // The iterator does not follow links to folders by default, so a link is listed once and what
  // lies behind it is not listed under the link's name.
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string relative = item.path().lexically_relative(root).string();
    // This has to be asked first: is_directory follows links, so a link to a folder would
    // otherwise be listed as a plain folder.
    if (item.is_symlink()) {
      relative += " -> " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      relative += "/";
    }
    found.insert(relative);
  }
  return found;
}

TEST(VeskExtract, NothingLandsOutsideTheFolder) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "out");
  // Two traps inside the target folder: a link to a folder elsewhere, and a link to a file that
  // does not exist yet. Writing through either would make a new file appear in "outside".
  fs::create_directory_symlink(dir / "outside", dir / "out/link");
  fs::create_symlink(dir / "outside/victim.txt", dir / "out/victim.txt");
  // The first ten must be refused, and the last two must be accepted because they stay inside once
  // "." and ".." are resolved. Names from "link\escape.txt" to "victim.txt" look harmless as text
  // and are dangerous only because of the links on disk.
  const std::vector<MadeEntry> hostile = {
      {"/abs.txt", "x", false},
      {"\\abs2.txt", "x", false},
      {"C:\\drive.txt", "x", false},
      {"c:drive2.txt", "x", false},
      {"..\\up.txt", "x", false},
      {"../up2.txt", "x", false},
      {"html\\..\\..\\up3.txt", "x", false},
      {"link\\escape.txt", "x", false},
      {"link/deeper/escape2.txt", "x", false},
      {"victim.txt", "x", false},
      {"html\\..\\top.css", "top", false},
      {"a\\.\\b.txt", "b", false},
  };
  WriteFileBytes(dir / "p.vesk", MakePackage(hostile).bytes);
  // Both rounds expect the same result, since --force lets files be replaced but does not lift the
  // rules on where an entry may go.
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {"extract", dir / "p.vesk", "-C", dir / "out"};
    if (force) args.push_back("--force");
    // The current folder lies inside the tree compared below, so a file written relative to it by
    // mistake would show up as well.
    const RunResult run = Vesk(args, dir / "out");
    EXPECT_EQ(run.status, 1) << run.err;
    // 12 entries less the 2 good ones: one message for each of the 10 refused.
    EXPECT_EQ(Lines(run.err), hostile.size() - 2) << run.err;
    // The whole temporary folder is compared, not just "out", so a file one level up would be
    // seen. "html\..\top.css" must not leave an "html" folder behind either.
    EXPECT_EQ(Tree(dir.path()),
              (std::set<std::string>{"outside/", "out/", "out/link -> " + (dir / "outside"),
                                     "out/victim.txt -> " + (dir / "outside/victim.txt"),
                                     "out/top.css", "out/a/", "out/a/b.txt", "p.vesk"}))
        << (force ? "with --force" : "");
    EXPECT_NE(run.err.find("entry 7 (link\\escape.txt): "), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(dir / "out/top.css"), "top");
    // Clears away what was accepted, so the next round has to write it anew.
    fs::remove(dir / "out/top.css");
    fs::remove_all(dir / "out/a");
  }
}

TEST(VeskExtract, ReplacesFilesOnlyWithForce) {
  TempDir dir;
  WriteFileBytes(dir / "p.vesk", MakePackage(SmallSite()).bytes);
  // Takes the place of entry 2 before anything is extracted.
  dir.Write("out/style.css", "mine");
  const RunResult keep = Vesk({"extract", dir / "p.vesk", "-C", dir / "out"});
  // One file kept back is enough for status 1, even though the other entries were written.
  EXPECT_EQ(keep.status, 1);
  EXPECT_EQ(Lines(keep.err), 1u) << keep.err;
  EXPECT_NE(keep.err.find("entry 2 (style.css): "), std::string::npos) << keep.err;
  EXPECT_EQ(ReadFileBytes(dir / "out/style.css"), "mine");
  EXPECT_EQ(ReadFileBytes(dir / "out/pages/b.htm"), SmallSite()[1].data);  // the rest goes on

  const RunResult force = Vesk({"extract", dir / "p.vesk", "-C", dir / "out", "--force"});
  EXPECT_EQ(force.status, 0) << force.err;
  EXPECT_EQ(ReadFileBytes(dir / "out/style.css"), "p{}");
}

TEST(VeskExtract, BadDataLeavesNoGoodLookingFile) {
  TempDir dir;
  WriteFileBytes(dir / "p.vesk", BadChecksum().bytes);
  const RunResult plain = Vesk({"extract", dir / "p.vesk", "-C", dir / "out"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(Lines(plain.err), 1u) << plain.err;
  EXPECT_NE(plain.err.find("entry 1 (pages\\b.htm): "), std::string::npos) << plain.err;
  // The folder for the bad entry remains, but no file stands under its name, so nobody can take
  // the data for good.
  EXPECT_EQ(Tree(dir / "out"), (std::set<std::string>{"index.htm", "style.css", "pages/"}));

  const RunResult force = Vesk({"extract", dir / "p.vesk", "-C", dir / "out2", "--force"});
  EXPECT_EQ(force.status, 1);
  // With --force the data is kept under a name that marks it as damaged, and the exit status still
  // reports the fault.
  EXPECT_EQ(Tree(dir / "out2"),
            (std::set<std::string>{"index.htm", "style.css", "pages/", "pages/b.htm.damaged"}));
  EXPECT_EQ(ReadFileBytes(dir / "out2/pages/b.htm.damaged"), SmallSite()[1].data);
}

TEST(VeskExtract, DuplicatesAndChosenNames) {
  TempDir dir;
  // The first three names all resolve to a/b.htm when case is ignored, so they compete for one
  // file.
  WriteFileBytes(dir / "p.vesk", MakePackage({{"a\\b.htm", "first", false},
                                              {"A/B.HTM", "second", false},
                                              {"x\\..\\a\\b.htm", "third", false},
                                              {"c.htm", "c", false}})
                                     .bytes);
  const RunResult all = Vesk({"extract", dir / "p.vesk", "-C", dir / "all"});
  EXPECT_EQ(all.status, 1);
  // The first entry in index order wins and each later one gets its own message. Entry 3 is still
  // extracted after them.
  EXPECT_EQ(Lines(all.err), 2u) << all.err;
  EXPECT_NE(all.err.find("entry 1 (A/B.HTM): "), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("entry 2 (x\\..\\a\\b.htm): "), std::string::npos) << all.err;
  EXPECT_EQ(ReadFileBytes(dir / "all/a/b.htm"), "first");
  EXPECT_EQ(ReadFileBytes(dir / "all/c.htm"), "c");

  // The duplicates were not asked for, so they cause no message and the status is 0. The name is
  // matched without regard to case, but the file gets the spelling in the package.
  const RunResult chosen = Vesk({"extract", dir / "p.vesk", "-C", dir / "one", "C.HTM"});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(Tree(dir / "one"), (std::set<std::string>{"c.htm"}));

  const RunResult missing =
      Vesk({"extract", dir / "p.vesk", "-C", dir / "two", "c.htm", "nothere.htm"});
  // A name that is not found fails the run without holding back the one that is.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nothere.htm"), std::string::npos) << missing.err;
  EXPECT_EQ(Tree(dir / "two"), (std::set<std::string>{"c.htm"}));

  // Without -C the current folder is used.
  fs::create_directories(dir / "here");
  EXPECT_EQ(Vesk({"extract", dir / "p.vesk", "c.htm"}, dir / "here").status, 0);
  EXPECT_EQ(ReadFileBytes(dir / "here/c.htm"), "c");
}

TEST(VeskExtract, UnfinishedAndDamagedPackages) {
  TempDir dir;
  WriteFileBytes(dir / "u.vesk", Unfinished(MakePackage(SmallSite()).bytes));
  const RunResult unfinished = Vesk({"extract", dir / "u.vesk", "-C", dir / "out"});
  // The status is 1 and not 2, as for the other commands on such a package.
  EXPECT_EQ(unfinished.status, 1);
  EXPECT_NE(unfinished.err.find("unfinished"), std::string::npos) << unfinished.err;
}

// Packages and folders made to do harm: each is refused or read within its bounds, with a
// message and exit status 1 or 2, and nothing is written where it must not be.
TEST(VeskHostile, ReadingSideHoldsItsBounds) {
  TempDir dir;
  const std::string zeros(1 << 20, '\0');
  std::vector<MadeEntry> bomb = {{"0.bin", zeros}};
  // Entries 1 to 19 point at the data of entry 0, so one small stream would unpack to 1 MiB twenty
  // times over if each were honoured.
  for (size_t i = 1; i < 20; ++i) {
    bomb.emplace_back(std::to_string(i) + ".bin", "");
    bomb.back().data_of = 0;
  }
  WriteFileBytes(dir / "bomb.vesk", MakePackage(bomb).bytes);
  // An index that would inflate past the reader's limit: its header is all that is read.
  std::string big_index = MakePackage(SmallSite()).bytes;
  const uint64_t index_at = GetLe64(big_index, header_field::kIndexOffsetAt);
  // Cuts off the real index but keeps the data before it; the filler that follows takes the
  // index's place.
  big_index.resize(index_at);
  big_index += std::string(140000, 'i');
  // One byte more than the 134217728 named in the expected message. Against 140000 stored bytes
  // that is a ratio of about 959 to 1, which deflate can still reach (its limit is near 1032 to
  // 1), so the sizes are not impossible in themselves.
  SetLe(&big_index, header_field::kIndexSizeAt, (128u << 20) + 1, 4);
  SetLe(&big_index, header_field::kIndexStoredSizeAt, 140000, 4);
  WriteFileBytes(dir / "big-index.vesk", big_index);
  // The explicit length of 20 is needed to carry text past the NUL. The NUL is character 9 of the
  // topic and the first stray byte is character 10, which the message gives as index offset 18, so
  // the field itself starts at 8.
  WriteFileBytes(dir / "topic.vesk",
                 MakePackage(SmallSite(), std::string("index.htm\0left over", 20)).bytes);
  // The name begins with the terminal sequence that clears the screen. A file of that name is
  // already in place, so extraction has to mention it in a message.
  WriteFileBytes(dir / "escape.vesk", MakePackage({{"\x1b[2Jx.txt", "x", false}}).bytes);
  dir.Write("escape/\x1b[2Jx.txt", "mine");

  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* words;
  } cases[] = {
      {"entries over one stream: the first is written, the rest refused",
       {"extract", dir / "bomb.vesk", "-C", dir / "bomb"},
       1,
       "entry 19 (19.bin): data (offset 40, storedSize "},
      {"an index beyond the limit: info",
       {"info", dir / "big-index.vesk"},
       2,
       "134217728 bytes (128 MiB) a reader holds in memory"},
      {"an index beyond the limit: verify", {"verify", dir / "big-index.vesk"}, 2, "128 MiB"},
      {"an index beyond the limit: extract",
       {"extract", dir / "big-index.vesk", "-C", dir / "big"},
       2,
       "128 MiB"},
      {"a pipe beyond the limit",
       {"sh", "-c", "head -c 600000000 /dev/zero | \"" VESK_PATH "\" info /dev/stdin"},
       2,
       "more than 512 MiB from a pipe"},
      {"bytes after the topic's NUL",
       {"verify", dir / "topic.vesk"},
       1,
       "the default topic field has a non-zero byte after its NUL, at index offset 18"},
      {"control bytes in a path on disk",
       {"extract", dir / "escape.vesk", "-C", dir / "escape"},
       1,
       "\\x1b[2Jx.txt exists (--force replaces it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The pipe case needs a shell to build the pipe. Its 600000000 bytes are more than 512 MiB,
    // which is 536870912.
    const RunResult run = c.args[0] == "sh"
                              ? RunProgram("/bin/sh", {c.args.begin() + 1, c.args.end()})
                              : Vesk(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    // No message may carry a raw escape byte to the terminal; it has to be spelled out, as in
    // "\x1b[2Jx.txt".
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  }
  // One entry's worth was written, and once.
  EXPECT_EQ(ReadFileBytes(dir / "bomb/0.bin"), zeros);
  EXPECT_EQ(Tree(dir / "bomb"), (std::set<std::string>{"0.bin"}));
  // The package is refused before even the target folder is made.
  EXPECT_FALSE(fs::exists(dir / "big"));
}

// A file in the folder that is another name of a file elsewhere (a hard link) is replaced as a
// whole: the file elsewhere keeps its bytes. Nothing is left under a temporary name.
TEST(VeskHostile, ExtractNeverWritesThroughAHardLink) {
  TempDir dir;
  WriteFileBytes(dir / "p.vesk", MakePackage(SmallSite()).bytes);
  dir.Write("outside/secret.txt", "keep me");
  fs::create_directories(dir / "out");
  // Both names now stand for the same file on disk, so opening one for writing in place would
  // change the other too.
  fs::create_hard_link(dir / "outside/secret.txt", dir / "out/style.css");
  // The linked file already exists in the target folder, so without --force it would be kept and
  // the replacement not tried.
  const RunResult run = Vesk({"extract", dir / "p.vesk", "-C", dir / "out", "--force"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "out/style.css"), "p{}");
  EXPECT_EQ(ReadFileBytes(dir / "outside/secret.txt"), "keep me");
  EXPECT_EQ(Tree(dir / "out"),
            (std::set<std::string>{"index.htm", "style.css", "pages/", "pages/b.htm"}));
}

}  // namespace
}  // namespace vesk::test
