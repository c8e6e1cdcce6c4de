/*
 * Checks the nearest-name search and the HTML of the error pages. Package indexes are built from
 * plain names, and the search's answers are held against expected lists or against a second,
 * unbounded search that fills the whole edit-distance table; the steps it reports are held against
 * the budget. Random names come from a seeded generator, so a failing round repeats on the next
 * run. The page tests look for exact fragments of the finished HTML, which pins down the escaping
 * of paths, names and details.
 */
#include "serve/pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace vesk::serve {
namespace {

// Numbers follow the position in the list, from 0. Callers keep the strings behind the views in a
// local for as long as they use the entries.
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
  // The swapped letters in "abuot" cost two substitutions, still far less than any other entry.
  // "assets/site.cs" is one edit from both site.css (an added s) and site.js (c for j), so the
  // index order puts the style sheet first.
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
  // The count of 10 is cut to the six entries. Until the list is full the limit is 128, which no
  // distance can exceed, so even names unlike "zzz" are returned.
  EXPECT_EQ(NearestNames(entries, "zzz", 10).size(), entries.size());
  EXPECT_TRUE(NearestNames({}, "index.htm", 5).empty());
}

TEST(NearestNames, EqualDistancesKeepTheIndexOrder) {
  // Each name is one substitution from "x.htm". The list is deliberately not alphabetical, so
  // sorting ties by name would fail here.
  const auto entries = Entries({"b.htm", "a.htm", "c.htm"});
  EXPECT_EQ(NearestNames(entries, "x.htm", 3),
            (std::vector<std::string_view>{"b.htm", "a.htm", "c.htm"}));
}

// The search as it was before it was bounded: every name, the whole edit distance (of names of
// at most 128 bytes here, all of which the bounded search compares).
std::vector<std::string_view> FullSearch(const std::vector<reader::Entry>& entries,
                                         std::string_view name, size_t count) {
  const auto fold = [](char c) -> char {
    if (c == '\\') return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  std::vector<std::pair<size_t, size_t>> scored;
  for (size_t e = 0; e < entries.size(); ++e) {
    const std::string_view other = entries[e].name;
    // One row serves the whole table: after pass i, row[j] is the distance from the first i
    // characters of the asked name to the first j of the entry's. For "ab" against "b" the row
    // goes {0, 1}, {1, 1}, {2, 1}: distance 1.
    std::vector<size_t> row(other.size() + 1);
    for (size_t j = 0; j <= other.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= name.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= other.size(); ++j) {
        // The old value is saved before it is overwritten, since the next column needs it as its
        // diagonal.
        const size_t above = row[j];
        row[j] = std::min({above + 1, row[j - 1] + 1,
                           diagonal + (fold(name[i - 1]) == fold(other[j - 1]) ? 0 : 1)});
        diagonal = above;
      }
    }
    scored.emplace_back(row[other.size()], e);
  }
  // Cut first, because partial_sort must not be given a middle past the end. The pairs order by
  // distance, then by index, the same tie rule as the bounded search.
  count = std::min(count, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + count, scored.end());
  std::vector<std::string_view> names;
  for (size_t i = 0; i < count; ++i) names.push_back(entries[scored[i].second].name);
  return names;
}

struct Random {
  uint32_t state;
  // `below` must not be 0. The result comes from the upper 16 bits of the state, so it never
  // exceeds 65535.
  uint32_t Next(uint32_t below) {
    state = state * 1103515245 + 12345;
    return (state >> 16) % below;
  }
  std::string Name(size_t length, std::string_view alphabet) {
    std::string name;
    for (size_t i = 0; i < length; ++i)
      name += alphabet[Next(static_cast<uint32_t>(alphabet.size()))];
    return name;
  }
};

TEST(NearestNames, TheBoundedSearchFindsWhatEveryNameComparedWholeFinds) {
  Random random{2024};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> names;
    const size_t entries_count = 1 + random.Next(60);
    for (size_t i = 0; i < entries_count; ++i) {
      // Lengths run from 0 to 39, so empty names occur and none reaches the 128 bytes where the
      // two searches would differ. The small alphabet with both cases and both separators makes
      // folding matter and ties frequent.
      names.push_back(random.Name(random.Next(40), "abAB/\\._x"));
    }
    std::string asked = random.Name(random.Next(40), "abAB/\\._x");
    if (random.Next(2) == 0) {  // a near miss of one of them
      asked = names[random.Next(static_cast<uint32_t>(names.size()))];
      // 'z' is not in the alphabet, so the asked name ends up exactly one substitution from the
      // one picked.
      if (!asked.empty()) asked[random.Next(static_cast<uint32_t>(asked.size()))] = 'z';
    }
    const auto entries = Entries(std::vector<std::string_view>(names.begin(), names.end()));
    const size_t count = random.Next(7);
    size_t steps = 0;
    // The budget cannot cut this search short: 60 names at no more than 40 x 40 cells, plus a step
    // each, come to 96,060 steps, below 262,144.
    EXPECT_EQ(NearestNames(entries, asked, count, kNearestStepBudget, &steps),
              FullSearch(entries, asked, count))
        << asked;
    EXPECT_LE(steps, kNearestStepBudget);
  }
}

// 20,000 names of 250 bytes and a 404 of 300: the whole search would take 20,000 x 300 x 250
// (1.5 billion) steps, seconds of the event loop.
TEST(NearestNames, AHostileSetCostsAtMostTheBudget) {
  Random random{7};
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back(random.Name(250, "abcdefghijklmnopqrstuvwxyz/"));
  const auto entries = Entries(std::vector<std::string_view>(names.begin(), names.end()));
  const std::string asked = random.Name(300, "abcdefghijklmnopqrstuvwxyz/");
  size_t steps = 0;
  // Five names are certain to be found: a comparison covers at most 129 x 129 cells, so five cost
  // at most 83,210 steps, which fits even the budget of 100,000 used below.
  EXPECT_EQ(NearestNames(entries, asked, 5, kNearestStepBudget, &steps).size(), 5u);
  EXPECT_LE(steps, kNearestStepBudget);
  EXPECT_LE(kNearestStepBudget, size_t{1} << 18);
  // A smaller budget is kept as well, and the nearest found within it are given.
  EXPECT_EQ(NearestNames(entries, asked, 5, 100000, &steps).size(), 5u);
  EXPECT_LE(steps, 100000u);
  // An entry that is asked for nearly as it is, early enough to be reached, still comes first.
  std::string near = names[3];
  // Byte 200 lies within the last 64 of 250 (186 to 249), so the change is seen and costs 1. A
  // change between bytes 64 and 185 would not be compared at all.
  near[200] = near[200] == 'a' ? 'b' : 'a';
  EXPECT_EQ(NearestNames(entries, near, 1, kNearestStepBudget, &steps),
            std::vector<std::string_view>{names[3]});
  EXPECT_LE(steps, kNearestStepBudget);
}

TEST(NearestNames, LongNamesAreComparedByTheirStartAndEnd) {
  const std::string folder = "docs\\" + std::string(150, 'f') + "\\";
  // The folder alone is 156 bytes, so the first 128 bytes of the three names are identical; only
  // the compared tail tells them apart.
  const std::vector<std::string> names = {folder + "intro.htm", folder + "index.htm",
                                          folder + "about.htm"};
  const auto entries = Entries(std::vector<std::string_view>(names.begin(), names.end()));
  // A typo in the file's name, past the first 128 bytes, still finds it.
  EXPECT_EQ(NearestNames(entries, "docs/" + std::string(150, 'f') + "/abuot.htm", 1),
            std::vector<std::string_view>{names[2]});
}

// A package of thousands of ordinary names is searched whole within the budget.
TEST(NearestNames, AnOrdinaryLargePackageIsSearchedWhole) {
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    names.push_back("pages\\chapter" + std::to_string(i / 100) + "\\topic" + std::to_string(i) +
                    ".htm");
  }
  const auto entries = Entries(std::vector<std::string_view>(names.begin(), names.end()));
  size_t steps = 0;
  // The missing "i" puts topic2745 at distance 1. Second place is tied at distance 2 among names
  // such as topic2705 and topic2740, so this also checks the tie rule on a large index.
  EXPECT_EQ(NearestNames(entries, "pages/chapter27/topc2745.htm", 2, kNearestStepBudget, &steps),
            FullSearch(entries, "pages/chapter27/topc2745.htm", 2));
  EXPECT_EQ(NearestNames(entries, "pages/chapter27/topc2745.htm", 1),
            std::vector<std::string_view>{"pages\\chapter27\\topic2745.htm"});
  EXPECT_LT(steps, kNearestStepBudget);
}

TEST(NotFoundPage, NamesThePathLinksTheNearestAndEscapesEveryText) {
  const std::string page =
      NotFoundPage("/<script>alert('x')</script>&.htm", {"pages\\a<b>.htm", "say \"hi\".htm"});
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;.htm"),
            std::string::npos);
  // The link is percent-encoded before it is HTML-escaped and has its backslash turned into a
  // slash; the visible text is only escaped and keeps the backslash.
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
