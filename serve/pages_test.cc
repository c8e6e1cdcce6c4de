#include "serve/pages.h"

#include <gtest/gtest.h>

namespace vesk::serve {
namespace {

std::vector<reader::Entry> Entries(const std::vector<std::string_view>& names) {
  std::vector<reader::Entry> entries;
  for (const std::string_view name : names) {
    reader::Entry entry;
    entry.number = static_cast<uint32_t>(entries.size());
    entry.name = name;
    entries.push_back(entry);
  }
  return entries;
}

TEST(NearestNames, WhatTheAuthorMostLikelyMeantComesFirst) {
  const auto entries = Entries({"index.htm", "pages\\timetable.htm", "pages\\about.htm",
                                "assets\\site.css", "assets\\site.js", "assets\\logo.png"});
  struct Case {
    std::string asked;
    size_t count;
    std::vector<std::string_view> nearest;
  };
  const Case cases[] = {
      {"pages/abuot.htm", 1, {"pages\\about.htm"}},
      {"PAGES/ABOUT.HTML", 1, {"pages\\about.htm"}},  // case and separator cost nothing
      {"assets/site.cs", 2, {"assets\\site.css", "assets\\site.js"}},
      {"index.html", 1, {"index.htm"}},
      {"x", 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NearestNames(entries, c.asked, c.count), c.nearest) << c.asked;
  }
  EXPECT_EQ(NearestNames(entries, "zzz", 10).size(), entries.size());
  EXPECT_TRUE(NearestNames({}, "index.htm", 5).empty());
}

TEST(NearestNames, EqualDistancesKeepTheIndexOrder) {
  const auto entries = Entries({"b.htm", "a.htm", "c.htm"});
  EXPECT_EQ(NearestNames(entries, "x.htm", 3),
            (std::vector<std::string_view>{"b.htm", "a.htm", "c.htm"}));
}

TEST(NotFoundPage, NamesThePathLinksTheNearestAndEscapesEveryText) {
  const std::string page =
      NotFoundPage("/<script>alert('x')</script>&.htm", {"pages\\a<b>.htm", "say \"hi\".htm"});
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;.htm"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"/pages/a%3Cb%3E.htm\">pages\\a&lt;b&gt;.htm</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"/say%20%22hi%22.htm\">say &quot;hi&quot;.htm</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<title>404 Not Found</title>"), std::string::npos);
}

TEST(ErrorPage, EscapesTheDetail) {
  const std::string page = ErrorPage(400, "Bad Request", "malformed <%zz>");
  EXPECT_NE(page.find("<h1>400 Bad Request</h1>"), std::string::npos);
  EXPECT_NE(page.find("malformed &lt;%zz&gt;"), std::string::npos);
}

}  // namespace
}  // namespace vesk::serve
