/*
 * Checks the two URL mappings against tables of cases. The first table gives targets with the kind
 * and name expected of them; the second gives names with their encoded paths, and each path is
 * mapped back to compare it with the name it came from.
 */
#include "serve/url.h"

#include <gtest/gtest.h>

namespace vesk::serve {
namespace {

struct UrlCase {
  std::string target;
  UrlKind kind;
  std::string name;  // for kEntry
};

TEST(MapUrlTarget, MapsPathsToNamesAndRefusesWhatNoLinkCarries) {
  // Exactly kMaxUrlPath bytes with the leading slash counted: one slash and 4095 letters. It is
  // accepted below, and one letter more is refused.
  const std::string long_path = "/" + std::string(kMaxUrlPath - 1, 'a');
  // Accepted cases include some that look odd: '+' stays a plus, a second leading slash stays in
  // the name, and "%zz" is harmless in a query. Refused ones hide dot segments behind escapes and
  // backslashes, or break an escape off early.
  const UrlCase cases[] = {
      {"/", UrlKind::kRoot, ""},
      {"/?x=1", UrlKind::kRoot, ""},
      {"/index.htm", UrlKind::kEntry, "index.htm"},
      {"/Pages/About.HTM", UrlKind::kEntry, "Pages/About.HTM"},
      {"/pages\\about.htm", UrlKind::kEntry, "pages\\about.htm"},
      {"/pages%5Cabout.htm", UrlKind::kEntry, "pages\\about.htm"},
      {"/my%20page.htm?q=%zz#top", UrlKind::kEntry, "my page.htm"},
      {"/a+b.htm", UrlKind::kEntry, "a+b.htm"},
      {"/%C3%A9t%C3%A9.htm", UrlKind::kEntry, "\xC3\xA9t\xC3\xA9.htm"},
      {"/C:/Windows/win.ini", UrlKind::kEntry, "C:/Windows/win.ini"},
      {"//etc/passwd", UrlKind::kEntry, "/etc/passwd"},
      {"/...htm", UrlKind::kEntry, "...htm"},
      {long_path, UrlKind::kEntry, long_path.substr(1)},
      {long_path + "a", UrlKind::kBad, ""},
      {"/../etc/passwd", UrlKind::kBad, ""},
      {"/pages/../index.htm", UrlKind::kBad, ""},
      {"/./index.htm", UrlKind::kBad, ""},
      {"/pages/..", UrlKind::kBad, ""},
      {"/%2e%2e/etc/passwd", UrlKind::kBad, ""},
      {"/%2E%2E%2Fetc", UrlKind::kBad, ""},
      {"/%5c..%5cwin.ini", UrlKind::kBad, ""},
      {"/pages\\..\\index.htm", UrlKind::kBad, ""},
      {"/a%00b", UrlKind::kBad, ""},
      {"/a%", UrlKind::kBad, ""},
      {"/a%4", UrlKind::kBad, ""},
      {"/a%g1", UrlKind::kBad, ""},
      {"index.htm", UrlKind::kBad, ""},
      {"http://localhost/index.htm", UrlKind::kBad, ""},
      {"*", UrlKind::kBad, ""},
      {"", UrlKind::kBad, ""},
  };
  for (const UrlCase& c : cases) {
    // Names the target in a failure's message, as all cases share the same checks.
    SCOPED_TRACE(c.target);
    const UrlTarget target = MapUrlTarget(c.target);
    EXPECT_EQ(target.kind, c.kind) << target.reason;
    // The name is compared only for entries, since a refused target may leave part of one behind.
    if (c.kind == UrlKind::kEntry) {
      EXPECT_EQ(target.name, c.name);
    } else if (c.kind == UrlKind::kBad) {
      EXPECT_FALSE(target.reason.empty());
    }
  }
}

TEST(EntryUrlPath, EncodesWhatAUrlCannotCarryAndMapsBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"index.htm", "/index.htm"},
      {"pages\\about.htm", "/pages/about.htm"},
      {"my page&<x>.htm", "/my%20page%26%3Cx%3E.htm"},
      {"100%.htm", "/100%25.htm"},
      {"a?b#c.htm", "/a%3Fb%23c.htm"},
      {"\xC3\xA9.htm", "/%C3%A9.htm"},
  };
  for (const auto& [name, path] : cases) {
    EXPECT_EQ(EntryUrlPath(name), path);
    const UrlTarget back = MapUrlTarget(path);
    // An assertion, so a refused path ends the test before its name is compared.
    ASSERT_EQ(back.kind, UrlKind::kEntry) << path;
    std::string expected = name;
    // Encoding wrote backslashes as '/', so the name comes back with slashes: "pages\about.htm" is
    // expected as "pages/about.htm".
    for (char& c : expected) c = c == '\\' ? '/' : c;
    EXPECT_EQ(back.name, expected);
  }
}

}  // namespace
}  // namespace vesk::serve
