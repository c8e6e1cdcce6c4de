/*
 * Drives the launcher's functions against a simulated system held in memory and checks both their
 * results and the calls they made. A test fills in a FakeSystem, passes kFakePlatform to the code
 * under test, then compares the recorded calls with what it expects. The platform table holds
 * plain function pointers without a context argument, so the fakes reach the current test's state
 * through one global pointer, which the fixture sets before a test and clears after it. Tests that
 * loop over a table of cases either reset that state for each case or overwrite just the part that
 * matters.
 */
#include "launcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// An in-memory system: the registry entries of one class, the command line,
// our own file name, the string table and a code page with double-byte lead
// bytes. It records every call the launcher makes.
struct FakeSystem {
  std::string command_line = "veskstub.exe";
  std::set<unsigned char> lead_bytes;  // double-byte lead bytes of the code page

  // Set apart from command_line, so a test can tell which of the two the launcher took its own
  // path from.
  std::string module_file_name = "C:\\Apps\\veskstub.exe";
  bool module_file_name_fails = false;
  int module_file_name_calls = 0;

  // Only a negative value makes the conversion fail; any other value still hands out a text and
  // returns 0.
  int32_t string_from_clsid_status = 0;
  // Texts handed out and not yet freed. The fake system owns them, and the strings live on the
  // heap so their addresses hold when the vector grows.
  std::vector<std::u16string*> clsid_texts_alive;
  int clsid_texts_freed = 0;

  // The class key: its open error (0 opens it) and its server subkeys.
  int32_t open_error = 0;
  // Maps a subkey name to its default value. A name that is absent reads as a missing subkey.
  std::map<std::string, std::string> server_values;
  bool values_unterminated = false;  // stored without their NUL, as the registry allows
  std::vector<std::string> opened_paths;
  std::vector<std::string> queried_subkeys;
  // The sizes as the launcher passed them in, noted before the fake overwrites the size with its
  // result.
  std::vector<int32_t> queried_sizes;
  int keys_closed = 0;

  // IDS_TITLE is left out on purpose here: a test that wants it present adds it.
  std::map<unsigned, std::string> strings = {{IDS_HOST_REQUIRED, "required"},
                                             {IDS_HOST_START_FAILED, "start failed"}};
  std::vector<void*> string_instances;
  // Ids that were asked for, including those for which no string exists.
  std::vector<unsigned> loaded_ids;
  struct Box {
    std::string text, caption;
  };
  std::vector<Box> boxes;

  bool shell_accepts = true;
  struct Start {
    std::string verb, file, parameters;
    int show;
  };
  // Starts the launcher asked for, kept even when shell_accepts is false and the request is
  // refused.
  std::vector<Start> starts;
};

// Null outside a running test, so the fakes may be called only between SetUp and TearDown.
FakeSystem* fake = nullptr;
// Only its address matters: it serves as the open key handle, and the fakes compare handles
// against it.
int fake_key_token = 0;

const char* FakeGetCommandLine() { return fake->command_line.c_str(); }

// Like the system's CharNextA: a lead byte and its trail byte are one
// character, a lead byte before the NUL is one byte, the NUL does not move.
const char* FakeCharNext(const char* position) {
  if (*position == '\0') return position;
  // With 0x81 as a lead byte, 0x81 followed by "A" advances two bytes, while 0x81 right before the
  // NUL advances one. Without the second condition the walk would step over the terminator.
  if (fake->lead_bytes.count(static_cast<unsigned char>(*position)) && position[1] != '\0') {
    return position + 2;
  }
  return position + 1;
}

// Like GetModuleFileNameA on the oldest systems: a name that does not fit is
// cut to the buffer's size without a terminator and the size is returned.
uint32_t FakeGetModuleFileName(char* buffer, uint32_t size) {
  // Counted ahead of the failure check, so failed calls show up in the count as well.
  ++fake->module_file_name_calls;
  if (fake->module_file_name_fails) return 0;
  const std::string& name = fake->module_file_name;
  // A name exactly as long as the buffer leaves no room for its NUL and counts as cut: with a size
  // of 260, 259 characters fit and 260 do not.
  if (name.size() >= size) {
    std::memcpy(buffer, name.data(), size);
    return size;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  // The terminator is copied but not counted, so a complete name gives a result below `size`.
  return static_cast<uint32_t>(name.size());
}

// The braced upper-case text that the system makes of a class identifier.
int32_t FakeStringFromClsid(const StubGuid& clsid, char16_t** text) {
  if (fake->string_from_clsid_status < 0) {
    *text = nullptr;
    return fake->string_from_clsid_status;
  }
  // Two braces, 32 hexadecimal digits and four hyphens make 38 characters, plus the NUL.
  char narrow[39];
  // The first two bytes of data4 form the fourth group and the other six the fifth, so HOST_CLSID
  // ends in "-8E15-C07B52D9A461}".
  std::snprintf(narrow, sizeof narrow, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(clsid.data1), clsid.data2, clsid.data3, clsid.data4[0],
                clsid.data4[1], clsid.data4[2], clsid.data4[3], clsid.data4[4], clsid.data4[5],
                clsid.data4[6], clsid.data4[7]);
  // The text is plain ASCII, so each character widens on its own. The range stops before the NUL
  // because the new string supplies its own terminator.
  auto* wide = new std::u16string(narrow, narrow + 38);
  fake->clsid_texts_alive.push_back(wide);
  *text = wide->data();
  return 0;
}

void FakeCoTaskMemFree(void* memory) {
  auto& alive = fake->clsid_texts_alive;
  for (auto it = alive.begin(); it != alive.end(); ++it) {
    // The launcher holds the address of the characters, not of the string object, so that is what
    // has to match.
    if ((*it)->data() == memory) {
      delete *it;
      alive.erase(it);
      ++fake->clsid_texts_freed;
      return;
    }
  }
  // Also reached by freeing the same text twice, since the first call took it off the list, and by
  // freeing null after a failed conversion.
  ADD_FAILURE() << "freed memory that StringFromCLSID did not hand out";
}

int32_t FakeRegOpenClassKey(const char* path, void** key) {
  // Noted before the error is returned, so a failed attempt to open the key is visible too.
  fake->opened_paths.push_back(path);
  if (fake->open_error != 0) return fake->open_error;
  *key = &fake_key_token;
  return 0;
}

// Like RegQueryValueA: 2 for a missing subkey, 234 for a value that does not
// fit with its terminator.
int32_t FakeRegQueryValue(void* key, const char* sub_key, char* value, int32_t* size) {
  EXPECT_EQ(key, &fake_key_token);
  fake->queried_subkeys.push_back(sub_key);
  fake->queried_sizes.push_back(*size);
  auto found = fake->server_values.find(sub_key);
  if (found == fake->server_values.end()) return 2;
  const std::string& text = found->second;
  // Accepts a value that fills the buffer to the last byte: 260 bytes with a size of 260. No
  // terminator is written, so the caller has to place one itself.
  if (fake->values_unterminated && static_cast<int32_t>(text.size()) <= *size) {
    std::memcpy(value, text.data(), text.size());
    *size = static_cast<int32_t>(text.size());
    return 0;
  }
  // The terminator must fit too: 259 characters need 260 bytes and pass, 260 characters need 261
  // and give 234. On failure the buffer and the size stay untouched.
  if (static_cast<int32_t>(text.size()) + 1 > *size) return 234;
  std::memcpy(value, text.c_str(), text.size() + 1);
  *size = static_cast<int32_t>(text.size()) + 1;
  return 0;
}

void FakeRegCloseKey(void* key) {
  EXPECT_EQ(key, &fake_key_token);
  ++fake->keys_closed;
}

// Searches byte by byte without regard to lead_bytes; null when the character does not occur.
const char* FakeStrRChr(const char* text, char c) { return std::strrchr(text, c); }

void FakePathRemoveBlanks(char* text) {
  std::string s = text;
  const size_t first = s.find_first_not_of(' ');
  // For "  a b " the first kept index is 2 and the last is 4, so three characters remain: "a b". A
  // text of spaces alone becomes empty. The result is never longer than the input, so copying it
  // back fits.
  s = first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
  std::memcpy(text, s.c_str(), s.size() + 1);
}

bool FakeShellExecute(const StubShellStart& start) {
  // Each text is copied into a string, so the record does not depend on the caller's buffers still
  // existing when the test reads it.
  fake->starts.push_back({start.verb, start.file, start.parameters, start.show});
  return fake->shell_accepts;
}

int FakeLoadString(void* instance, unsigned id, char* buffer, int size) {
  fake->string_instances.push_back(instance);
  fake->loaded_ids.push_back(id);
  auto found = fake->strings.find(id);
  // The buffer stays unwritten in this case, so the caller must look at the result before it uses
  // the text.
  if (found == fake->strings.end() || size <= 0) return 0;
  // A longer string is cut to leave one byte for the NUL, and the NUL is not part of the returned
  // length.
  const int length = std::min(static_cast<int>(found->second.size()), size - 1);
  std::memcpy(buffer, found->second.data(), length);
  buffer[length] = '\0';
  return length;
}

void FakeMessageBox(const char* text, const char* caption) {
  fake->boxes.push_back({text, caption});
}

// The entries are matched to StubPlatform's members by position. The functions for freeing memory
// and closing a key have the same type, so swapping those two would still compile.
constexpr StubPlatform kFakePlatform = {
    FakeGetCommandLine, FakeCharNext,         FakeGetModuleFileName, FakeStringFromClsid,
    FakeCoTaskMemFree,  FakeRegOpenClassKey,  FakeRegQueryValue,     FakeRegCloseKey,
    FakeStrRChr,        FakePathRemoveBlanks, FakeShellExecute,      FakeLoadString,
    FakeMessageBox};

// The test framework builds a new fixture for each test, so nothing recorded in one test reaches
// the next.
class LauncherTest : public ::testing::Test {
 protected:
  // The pointer refers to the member itself, so it stays valid when a test assigns a fresh
  // FakeSystem to system_.
  void SetUp() override { fake = &system_; }
  void TearDown() override {
    // Covers only what was handed out since the last reset of system_, because a reset drops the
    // list. FindHostServerStatuses therefore checks the count of freed texts in each of its cases.
    EXPECT_TRUE(system_.clsid_texts_alive.empty()) << "a class identifier text was not freed";
    for (auto* text : system_.clsid_texts_alive) delete text;
    fake = nullptr;
  }
  FakeSystem system_;
};

// HOST_CLSID written out by hand, so the expected key does not come from the code that formats it.
const char kHostKeyPath[] = "CLSID\\{3F1A7C2E-9B40-4D6A-8E15-C07B52D9A461}";

// ---------------------------------------------------------------------------
// Argument tail

struct TailCase {
  const char* name;
  const char* command_line;
  const char* tail;
  bool double_byte_code_page;  // 0x81 is a lead byte
};

// A quoted name ends at its closing quote. In these cases tabs, control bytes and bytes such as
// 0xE9 separate like blanks, while 0x7F does not: in "ab\351cd e" the name is "ab", 0xE9 is
// skipped and the tail is "cd e". A quote that is the second half of a double-byte character does
// not close the name.
TEST_F(LauncherTest, GetArgumentTailSkipsProgramNameAndLowBytes) {
  const TailCase cases[] = {
      {"quoted name", "\"C:\\Apps\\My App.exe\" one two", "one two", false},
      {"quoted name alone", "\"C:\\Apps\\My App.exe\"", "", false},
      {"quoted name, arguments right after", "\"app.exe\"x y", "x y", false},
      {"empty quoted name", "\"\" x", "x", false},
      {"quoted name without closing quote", "\"C:\\Apps\\app.exe one two", "", false},
      {"unquoted name, three blanks", "app.exe   x y", "x y", false},
      {"unquoted name alone", "app.exe", "", false},
      {"tabs and control bytes", "app.exe\t\x01\x1f \x7fz", "\x7fz", false},
      {"low first byte: empty name", " \tx y", "x y", false},
      {"empty command line", "", "", false},
      {"blanks kept inside the tail", "app.exe a  \"b c\"  ", "a  \"b c\"  ", false},
      {"argument starting with byte 0x80-0xFF", "app.exe \xE9t\xE9 x", "t\xE9 x", false},
      {"only high bytes after the name", "app.exe \xA0\xFF", "", false},
      // Octal escapes end after three digits: \351 is 0xE9, \201 is 0x81.
      {"high byte ends an unquoted name", "ab\351cd e", "cd e", false},
      {"double-byte character skipped whole", "app.exe \201A x", "x", true},
      {"double-byte character ends a name", "ab\201Acd e", "cd e", true},
      {"quote as trail byte inside a quoted name", "\"C:\\\x81\"\\x.exe\" a", "a", true},
      {"lead byte before the end", "app.exe \x81", "", true},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is shared by the whole loop, so a lead byte from an earlier case has to go first.
    system_.lead_bytes.clear();
    if (c.double_byte_code_page) system_.lead_bytes.insert(0x81);
    const char* tail = GetArgumentTail(kFakePlatform, c.command_line);
    // The tail is a position inside the command line, not a copy.
    ASSERT_GE(tail, c.command_line);
    // Equality is allowed: with no arguments the tail is the command line's own NUL.
    ASSERT_LE(tail, c.command_line + std::strlen(c.command_line));
    EXPECT_EQ(std::string(tail), c.tail);
  }
}

// ---------------------------------------------------------------------------
// Host lookup

struct HostPathCase {
  const char* value;
  const char* host_path;
};

// Only a switch after the last blank is cut, so "host.exe /a /b" keeps "/a", and "C:\\Tools
// -x\\host.exe" shrinks to "C:\\Tools" because "-" follows its last blank. Outer blanks and quotes
// go as well, but a value made of nothing but quotes is kept.
TEST_F(LauncherTest, LocalServerValueBecomesHostPath) {
  const HostPathCase cases[] = {
      {"\"C:\\Program Files\\Host\\host.exe\" /automation", "C:\\Program Files\\Host\\host.exe"},
      {"C:\\Program Files\\Host\\host.exe", "C:\\Program Files\\Host\\host.exe"},
      {"C:\\Host\\host.exe -Embedding", "C:\\Host\\host.exe"},
      {"C:\\Host\\host.exe /a /b", "C:\\Host\\host.exe /a"},
      {"C:\\Tools -x\\host.exe", "C:\\Tools"},
      {"C:\\Host\\host.exe\"", "C:\\Host\\host.exe"},
      {"   C:\\Host\\host.exe   ", "C:\\Host\\host.exe"},
      {"\"\"\"", "\"\"\""},
      {"\"C:\\Host\\host.exe\" extra", "C:\\Host\\host.exe"},
      {"C:\\Host\\host.exe /", "C:\\Host\\host.exe"},
  };
  for (const HostPathCase& c : cases) {
    SCOPED_TRACE(c.value);
    // With no InProcServer32 entry the lookup goes on to the local server, whose value is the one
    // that gets its switch cut.
    system_.server_values = {{"LocalServer32", c.value}};
    char host_path[kPathSize];
    // Neither of the two valid results, so a lookup that forgot to set it would be noticed.
    int in_process = -1;
    EXPECT_EQ(FindHostServer(kFakePlatform, HOST_CLSID, host_path, &in_process), 0);
    EXPECT_EQ(in_process, 0);
    EXPECT_EQ(std::string(host_path), c.host_path);
  }
}

// In "C:\\Host\\host.exe /a /b" the path takes indices 0 to 15, "/a" starts at 17 and the last
// blank is at 19, which gives 20. With "/a x" the last blank is followed by "x", so the earlier
// switch does not count.
TEST_F(LauncherTest, CutSwitchLooksOnlyAfterTheLastBlank) {
  // clang-format off
  struct {
    const char* path;
    int position;  // -1: no switch
  } cases[] = {
      {"C:\\Host\\host.exe /a /b", 20},
      {"C:\\Host\\host.exe -x", 17},
      {"C:\\Host\\host.exe", -1},
      {"C:\\My Host\\host.exe", -1},
      {"C:\\Host\\host.exe /a x", -1},
      {"C:\\Host\\host.exe ", -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // CutSwitch wants writable text and returns a pointer into it, so it works on a copy that
    // outlives the comparison.
    std::string path = c.path;
    char* found = CutSwitch(kFakePlatform, path.data());
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - path.data()), c.position);
  }
}

// The limit applies to the whole text, quotes included: 258 letters and two quotes make 260
// characters and are stripped, 259 letters make 261 and are left alone. Repeated leading quotes go
// together, and the next quote after them ends the path.
TEST_F(LauncherTest, StripQuotesLeavesOverlongPathsAlone) {
  struct {
    std::string path, stripped;
  } cases[] = {
      {"\"C:\\a b\\c.exe\"", "C:\\a b\\c.exe"},
      {"\"\"C:\\x.exe\"\" y", "C:\\x.exe"},
      {"C:\\x.exe\"tail", "C:\\x.exe"},
      {"C:\\x.exe", "C:\\x.exe"},
      {"\"\"", "\"\""},
      {"", ""},
      // 260 characters is the most the scratch copy holds ...
      {"\"" + std::string(258, 'a') + "\"", std::string(258, 'a')},
      // ... and a longer text stays as it is.
      {"\"" + std::string(259, 'a') + "\"", "\"" + std::string(259, 'a') + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string buffer = c.path;
    StripQuotes(buffer.data());
    // Read up to the first NUL, because the string object keeps its old length when the text
    // inside it is shortened.
    EXPECT_EQ(std::string(buffer.c_str()), c.stripped);
  }
}

TEST_F(LauncherTest, FindHostServerOpensTheClassKeyOnceAndReleasesEverything) {
  system_.server_values = {{"LocalServer32", "C:\\Host\\host.exe"}};
  char host_path[kPathSize];
  int in_process = -1;
  EXPECT_EQ(FindHostServer(kFakePlatform, HOST_CLSID, host_path, &in_process), 0);
  EXPECT_EQ(system_.opened_paths, std::vector<std::string>{kHostKeyPath});
  EXPECT_EQ(system_.queried_subkeys, (std::vector<std::string>{"InProcServer32", "LocalServer32"}));
  // The size is both input and output, so the second query has to offer the full buffer again.
  EXPECT_EQ(system_.queried_sizes, (std::vector<int32_t>{kPathSize, kPathSize}));
  EXPECT_EQ(system_.keys_closed, 1);
  EXPECT_EQ(system_.clsid_texts_freed, 1);
}

struct LookupCase {
  const char* name;
  int32_t open_error;
  std::map<std::string, std::string> values;
  int32_t status;
  int in_process;         // checked only for status 0
  const char* host_path;  // checked only for status 0
  // The subkeys expected to be read, in order; empty when the key cannot be opened.
  std::vector<std::string> queried;
};

// The in-process entry is read first and, if readable, settles the result, so LocalServer32 is not
// queried. Any failure to read it, a missing subkey or an overlong value alike, moves on to the
// local server. A failed open turns into a status that keeps the low 16 bits of the error: 0x12345
// becomes 0x80072345.
TEST_F(LauncherTest, FindHostServerStatuses) {
  const std::string long_value(260, 'x');  // does not fit 260 bytes with its NUL
  // With its NUL this is 260 bytes, the longest value that still fits.
  const std::string longest_value = "C:\\" + std::string(256, 'y');  // 259 characters
  // clang-format off
  const LookupCase cases[] = {
      {"local server", 0, {{"LocalServer32", "C:\\h.exe"}}, 0, 0, "C:\\h.exe",
       {"InProcServer32", "LocalServer32"}},
      {"in-process server: cleaned, switch kept", 0,
       {{"InProcServer32", "\"C:\\in proc.dll\"  "}}, 0, 1, "C:\\in proc.dll", {"InProcServer32"}},
      {"in-process switch is not cut", 0, {{"InProcServer32", "C:\\in.dll -x"}}, 0, 1,
       "C:\\in.dll -x", {"InProcServer32"}},
      {"both servers count as in-process", 0,
       {{"InProcServer32", "C:\\in.dll"}, {"LocalServer32", "C:\\h.exe"}}, 0, 1, "C:\\in.dll",
       {"InProcServer32"}},
      {"neither server", 0, {}, kStatusClassNotRegistered, 0, "",
       {"InProcServer32", "LocalServer32"}},
      {"key missing", 2, {{"LocalServer32", "C:\\h.exe"}}, static_cast<int32_t>(0x80070002u), 0,
       "", {}},
      {"access denied", 5, {}, static_cast<int32_t>(0x80070005u), 0, "", {}},
      {"error code beyond 16 bits", 0x12345, {}, static_cast<int32_t>(0x80072345u), 0, "", {}},
      {"overlong in-process value: local server read", 0,
       {{"InProcServer32", long_value}, {"LocalServer32", "C:\\h.exe"}}, 0, 0, "C:\\h.exe",
       {"InProcServer32", "LocalServer32"}},
      {"overlong local server value", 0, {{"LocalServer32", long_value}},
       kStatusClassNotRegistered, 0, "", {"InProcServer32", "LocalServer32"}},
      {"local server value of 259 characters", 0, {{"LocalServer32", longest_value}}, 0, 0,
       longest_value.c_str(), {"InProcServer32", "LocalServer32"}},
  };
  // clang-format on
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the records too, so the counts below belong to this case alone.
    system_ = FakeSystem();
    system_.open_error = c.open_error;
    system_.server_values = c.values;
    char host_path[kPathSize];
    int in_process = -1;
    const int32_t status = FindHostServer(kFakePlatform, HOST_CLSID, host_path, &in_process);
    EXPECT_EQ(status, c.status);
    if (status == 0) {
      EXPECT_EQ(in_process, c.in_process);
      EXPECT_EQ(std::string(host_path), c.host_path);
    }
    EXPECT_EQ(system_.queried_subkeys, c.queried);
    // A key that never opened must not be closed.
    EXPECT_EQ(system_.keys_closed, c.open_error == 0 ? 1 : 0);
    // The identifier text is released on failing lookups as well, here exactly once in each case.
    EXPECT_EQ(system_.clsid_texts_freed, 1);
  }
}

TEST_F(LauncherTest, FindHostServerEndsAnUnterminatedValueInsideItsBuffer) {
  system_.values_unterminated = true;
  // Three characters and 257 letters fill all 260 bytes, leaving no place for a terminator.
  system_.server_values = {{"LocalServer32", "C:\\" + std::string(257, 'u')}};  // 260 bytes
  // Filled with a letter rather than zeros, so that no NUL is there by chance to end the text.
  std::vector<char> buffer(kPathSize + 16, 'Z');
  int in_process = -1;
  EXPECT_EQ(FindHostServer(kFakePlatform, HOST_CLSID, buffer.data(), &in_process), 0);
  // The NUL takes the last byte of the buffer, index 259, so the final "u" is lost and 256 of them
  // remain.
  EXPECT_EQ(std::string(buffer.data()), "C:\\" + std::string(256, 'u'));
}

TEST_F(LauncherTest, FindHostServerWithoutClassIdentifierTextOpensNothing) {
  system_.string_from_clsid_status = kStatusOutOfMemory;
  system_.server_values = {{"LocalServer32", "C:\\h.exe"}};
  char host_path[kPathSize];
  int in_process = -1;
  EXPECT_EQ(FindHostServer(kFakePlatform, HOST_CLSID, host_path, &in_process), kStatusOutOfMemory);
  EXPECT_TRUE(system_.opened_paths.empty());
  // Nothing was handed out, so there is nothing to release.
  EXPECT_EQ(system_.clsid_texts_freed, 0);
}

// ---------------------------------------------------------------------------
// Launch parameters

TEST_F(LauncherTest, FormatLaunchParametersQuotesBothParts) {
  // Both parts are copied as they are: quotes inside the tail are not escaped, and "%s" has no
  // special meaning. An empty tail still gets its pair of quotes.
  struct {
    const char *own_path, *tail, *parameters;
  } cases[] = {
      {"C:\\Apps\\My App.exe", "one two", "\"//vesk:C:\\Apps\\My App.exe\" \"one two\""},
      {"C:\\a.exe", "", "\"//vesk:C:\\a.exe\" \"\""},
      {"C:\\a.exe", "x \"y z\" %s\t", "\"//vesk:C:\\a.exe\" \"x \"y z\" %s\t\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    char parameters[kLaunchParametersSize];
    ASSERT_TRUE(FormatLaunchParameters(c.own_path, c.tail, parameters, sizeof parameters));
    EXPECT_EQ(std::string(parameters), c.parameters);
  }
}

// 259 characters of path, 280 of tail and 12 of fixed text make 551, and the NUL fills the 552nd
// byte. One more character in the tail no longer fits.
TEST_F(LauncherTest, FormatLaunchParametersNeverWritesPastItsBuffer) {
  const std::string own_path = "C:\\" + std::string(256, 'p');  // 259 characters
  struct {
    int tail_length;
    bool fits;
  } cases[] = {{280, true}, {281, false}, {1000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail_length);
    const std::string tail(c.tail_length, 't');
    // The 16 bytes past the stated size are guards: a write beyond the limit would change a "#".
    std::vector<char> buffer(kLaunchParametersSize + 16, '#');
    EXPECT_EQ(FormatLaunchParameters(own_path.c_str(), tail.c_str(), buffer.data(),
                                     kLaunchParametersSize),
              c.fits);
    const std::string text = buffer.data();
    EXPECT_EQ(text, c.fits ? "\"//vesk:" + own_path + "\" \"" + tail + "\"" : "");
    for (size_t i = kLaunchParametersSize; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#');
  }
}

// ---------------------------------------------------------------------------
// Main routine

struct RunCase {
  const char* name;
  // Prepares the fresh system for one case. The lambdas in the table capture nothing, which is
  // what lets them convert to this plain function pointer.
  void (*arrange)(FakeSystem&);
  bool starts;                     // the shell is asked to start the host
  std::vector<std::string> boxes;  // texts of the boxes shown
};

// The value is quoted and carries a switch, so a start only names the right file when the lookup
// has cleaned it.
void HostRegistered(FakeSystem& s) {
  s.server_values = {{"LocalServer32", "\"C:\\Program Files\\Host\\host.exe\" /automation"}};
}

// Whatever goes wrong before the parameters are built, in the lookup or in getting our own path,
// ends with "required". Parameters that do not fit and a refused start end with "start failed".
// The exit code is 0 in all cases, so only the box tells them apart.
TEST_F(LauncherTest, StubMainOutcomes) {
  const RunCase cases[] = {
      {"host started", [](FakeSystem& s) { HostRegistered(s); }, true, {}},
      {"class key missing", [](FakeSystem& s) { s.open_error = 2; }, false, {"required"}},
      {"no server entry", [](FakeSystem&) {}, false, {"required"}},
      {"in-process server",
       [](FakeSystem& s) {
         HostRegistered(s);
         // An in-process entry wins over the local server registered beside it, and the launcher
         // then treats the host as absent.
         s.server_values["InProcServer32"] = "C:\\in.dll";
       },
       false,
       {"required"}},
      {"class identifier text fails",
       [](FakeSystem& s) {
         HostRegistered(s);
         s.string_from_clsid_status = kStatusOutOfMemory;
       },
       false,
       {"required"}},
      {"own path unavailable",
       [](FakeSystem& s) {
         HostRegistered(s);
         s.module_file_name_fails = true;
       },
       false,
       {"required"}},
      {"own path cut to fit",
       [](FakeSystem& s) {
         HostRegistered(s);
         // A result equal to the buffer size means a cut name, and a cut path must not be passed
         // on to the host.
         s.module_file_name = "C:\\" + std::string(257, 'm');  // 260 characters
       },
       false,
       {"required"}},
      {"shell refuses the start",
       [](FakeSystem& s) {
         HostRegistered(s);
         s.shell_accepts = false;
       },
       true,
       {"start failed"}},
      {"tail too long for the parameters",
       [](FakeSystem& s) {
         HostRegistered(s);
         s.module_file_name = "C:\\" + std::string(256, 'm');  // 259 characters
         // 259 characters of own path, 281 of tail and 12 of fixed text make 552, which leaves no
         // byte for the NUL, so the shell is never asked.
         s.command_line = "veskstub.exe " + std::string(281, 't');
       },
       false,
       {"start failed"}},
      {"host missing and string missing", [](FakeSystem& s) { s.strings.clear(); }, false, {}},
      {"start refused and string missing",
       [](FakeSystem& s) {
         HostRegistered(s);
         s.shell_accepts = false;
         s.strings.clear();
       },
       true,
       {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    system_ = FakeSystem();
    c.arrange(system_);
    // Only the address is used, to show below that strings are loaded from the instance given to
    // StubMain.
    int instance_token = 0;
    EXPECT_EQ(StubMain(kFakePlatform, &instance_token), 0);
    EXPECT_EQ(system_.starts.size(), c.starts ? 1u : 0u);
    // Comparing the whole list also catches a second box or one that should not have appeared.
    std::vector<std::string> texts;
    for (const auto& box : system_.boxes) {
      texts.push_back(box.text);
      EXPECT_EQ(box.caption, "");
    }
    EXPECT_EQ(texts, c.boxes);
    for (void* instance : system_.string_instances) EXPECT_EQ(instance, &instance_token);
  }
}

TEST_F(LauncherTest, StubMainStartsHostWithOwnPathAndTail) {
  struct {
    const char *command_line, *parameters;
  } cases[] = {
      {"\"C:\\Apps\\My App.exe\" one two", "\"//vesk:C:\\Apps\\My App.exe\" \"one two\""},
      {"\"C:\\Apps\\My App.exe\"", "\"//vesk:C:\\Apps\\My App.exe\" \"\""},
      {"app.exe   x y", "\"//vesk:C:\\Apps\\My App.exe\" \"x y\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    system_ = FakeSystem();
    HostRegistered(system_);
    system_.command_line = c.command_line;
    // Differs from the program name in the third command line, "app.exe", which shows that the own
    // path comes from the system and not from the command line.
    system_.module_file_name = "C:\\Apps\\My App.exe";
    EXPECT_EQ(StubMain(kFakePlatform, nullptr), 0);
    ASSERT_EQ(system_.starts.size(), 1u);
    EXPECT_EQ(system_.starts[0].verb, "open");
    // The registered value without its quotes and its "/automation" switch.
    EXPECT_EQ(system_.starts[0].file, "C:\\Program Files\\Host\\host.exe");
    EXPECT_EQ(system_.starts[0].parameters, c.parameters);
    EXPECT_EQ(system_.starts[0].show, 1);
    EXPECT_TRUE(system_.boxes.empty());
  }
}

// No server is registered here, so the lookup fails first and the launcher stops without asking
// for its own path. Both failures show the same message, so only the call count tells them apart.
TEST_F(LauncherTest, StubMainLooksUpHostBeforeOwnPath) {
  system_.module_file_name_fails = true;  // would also mean "required"
  EXPECT_EQ(StubMain(kFakePlatform, nullptr), 0);
  EXPECT_EQ(system_.module_file_name_calls, 0);
  EXPECT_EQ(system_.opened_paths, std::vector<std::string>{kHostKeyPath});
  EXPECT_EQ(system_.loaded_ids, std::vector<unsigned>{IDS_HOST_REQUIRED});
}

TEST_F(LauncherTest, StubMainLoadsOnlyTheMessageItShows) {
  // Makes the title available, so its absence from loaded_ids means it was not asked for rather
  // than not found.
  system_.strings[IDS_TITLE] = "veskstub";
  HostRegistered(system_);
  system_.shell_accepts = false;
  EXPECT_EQ(StubMain(kFakePlatform, nullptr), 0);
  EXPECT_EQ(system_.loaded_ids, std::vector<unsigned>{IDS_HOST_START_FAILED});
}

}  // namespace
