/*
 * Checks the sitemap parser by turning its results into plain text and comparing that with an
 * expected outline. The helpers read a stored file or build HTML in memory, pass it to
 * ParseContents or ParseIndex, and print the tree or keyword list with two spaces of indent per
 * level, so nesting, order, targets and names are compared in one string. The tests run from files
 * written by Doxygen and Sphinx, through small tables of loose HTML and of single Locals, to input
 * made to strain the limits on depth, open elements and bytes. Those last tests look at the parsed
 * structures directly where an outline would be too long or too vague. The tests share no state,
 * so they can run in any order.
 */
#include "viewer/sitemap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vesk::viewer {
namespace {

// The file is opened in binary mode so that its bytes reach the parser unchanged, line ends and
// Windows-1252 text included. A file that does not open is reported by name but does not stop the
// test: the result is then an empty string, and the caller's comparison fails as well.
std::string ReadTestFile(const std::string& name) {
  std::ifstream in(std::string(VESK_VIEWER_TESTDATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The tree one item a line, "name -> local", two spaces deeper for each level.
void AddOutline(const std::vector<ContentsNode>& nodes, size_t level, std::string* out) {
  // Walks the tree in pre-order, so an item's children follow it directly and the outline reads
  // like the contents pane. The recursion stays shallow because the parser gives the tree at most
  // kMaxSitemapDepth levels.
  for (const ContentsNode& node : nodes) {
    *out += std::string(2 * level, ' ') + node.name;
    // An item without a topic prints no arrow, so an expected line such as "Heading" also states
    // that its local is empty.
    if (!node.local.empty()) *out += " -> " + node.local;
    *out += '\n';
    AddOutline(node.children, level + 1, out);
  }
}

// Overloaded on the element type, so contents and index share one name; this one starts the
// recursion at level 0, where nothing is indented.
std::string Outline(const std::vector<ContentsNode>& contents) {
  std::string out;
  AddOutline(contents, 0, &out);
  return out;
}

// One keyword a line, indented by its depth: its topics "-> local (name)", then "see X".
std::string Outline(const std::vector<IndexKeyword>& index) {
  // The index is a flat list, so no recursion is needed: a keyword's place under another is seen
  // only in its own depth and in the order of the lines.
  std::string out;
  for (const IndexKeyword& keyword : index) {
    out += std::string(2 * keyword.depth, ' ') + keyword.keyword;
    // locals and names are parallel lists. A difference in length is reported here without ending
    // the test, which is why the loop below checks both sizes before it reads from either list.
    EXPECT_EQ(keyword.locals.size(), keyword.names.size()) << keyword.keyword;
    for (size_t i = 0; i < keyword.locals.size() && i < keyword.names.size(); ++i) {
      out += " -> " + keyword.locals[i] + " (" + keyword.names[i] + ")";
    }
    // These references go on the keyword's own line. A sub-keyword whose text happens to begin
    // with "see" gets a line of its own with an indent, so the two cannot be confused in an
    // outline.
    for (const std::string& other : keyword.see_also) out += " see " + other;
    out += '\n';
  }
  return out;
}

// Parses and prints in one step, with the package root as the default folder. A refused file is
// reported with the parser's reason, and whatever the vector holds is still printed, so the
// caller's comparison runs too.
std::string ContentsOutline(std::string_view bytes, std::string_view folder = "") {
  std::vector<ContentsNode> contents;
  std::string err;
  EXPECT_TRUE(ParseContents(bytes, folder, &contents, &err)) << err;
  return Outline(contents);
}

// The counterpart of ContentsOutline for an index. Many tests feed the same HTML form to both,
// since the two kinds of file differ in how items are read and not in their markup.
std::string IndexOutline(std::string_view bytes, std::string_view folder = "") {
  std::vector<IndexKeyword> index;
  std::string err;
  EXPECT_TRUE(ParseIndex(bytes, folder, &index, &err)) << err;
  return Outline(index);
}

// An item as generators write it, with its LI left open.
std::string Item(const std::string& name, const std::string& local) {
  // Both values go into the attributes unescaped, which lets a test pass entities or raw
  // Windows-1252 bytes through. A double quote in either would end the attribute early. Name comes
  // before Local here, so tests that need the other order write their OBJECT out by hand.
  return "<LI> <OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + name +
         "\"><param name=\"Local\" value=\"" + local + "\"></OBJECT>\n";
}

// Doxygen's fragments, by what they name.
std::string ShortenDoxygen(std::string outline) {
  // The order of the entries matters: the fragment of Kind is the beginning of those of kCircle
  // and kSquare. Were it replaced first, their lines would read "#{Kind}" followed by the rest of
  // the digits, and the longer entries would no longer match. A new entry that extends another
  // must come before it.
  const std::pair<std::string, std::string> kFragments[] = {
      {"#a62adb8a57d0279d1d305d143e3b7d7b3", "#{Circle::Area}"},
      {"#a5a0212ba705f57d762bd6b202e3d10ed", "#{Circle::radius}"},
      {"#a5598c54dd52f2891ddc2267d0996fc9f", "#{Square::Area}"},
      {"#ac6bb143a4231d5cff22ec8be35529858", "#{Square::Scale}"},
      {"#aa10c9e8951b8ccf714a59ec321bdac5bab64649c0868f16dbd568590263b21af2", "#{kCircle}"},
      {"#aa10c9e8951b8ccf714a59ec321bdac5bad162a24951292981801a308b26a5b692", "#{kSquare}"},
      {"#aa10c9e8951b8ccf714a59ec321bdac5b", "#{Kind}"},
      {"#a1bc4b2b5d29c9793970121027f1e93cb", "#{TotalArea}"},
  };
  for (const auto& [fragment, name] : kFragments) {
    // The search resumes at the start of the text just inserted. This ends because no replacement
    // contains a fragment from the table.
    for (size_t at = outline.find(fragment); at != std::string::npos;
         at = outline.find(fragment, at)) {
      outline.replace(at, fragment.size(), name);
    }
  }
  return outline;
}

TEST(SitemapGenerators, DoxygenContents) {
  // Circle and Square are expected twice, under Class List and again under shapes.h, with the same
  // targets: items that lead to the same page are neither merged nor dropped.
  EXPECT_EQ(ShortenDoxygen(ContentsOutline(ReadTestFile("doxygen/index.hhc"))),
            "Classes -> annotated.html\n"
            "  Class List -> annotated.html\n"
            "    Circle -> classCircle.html\n"
            "      Area -> classCircle.html#{Circle::Area}\n"
            "      radius -> classCircle.html#{Circle::radius}\n"
            "    Square -> classSquare.html\n"
            "      Area -> classSquare.html#{Square::Area}\n"
            "      Scale -> classSquare.html#{Square::Scale}\n"
            "  Class Index -> classes.html\n"
            "  Class Members -> functions.html\n"
            "    All -> functions.html\n"
            "    Functions -> functions_func.html\n"
            "    Variables -> functions_vars.html\n"
            "Files -> files.html\n"
            "  File List -> files.html\n"
            "    shapes.h -> shapes_8h.html\n"
            "      Circle -> classCircle.html\n"
            "        Area -> classCircle.html#{Circle::Area}\n"
            "        radius -> classCircle.html#{Circle::radius}\n"
            "      Square -> classSquare.html\n"
            "        Area -> classSquare.html#{Square::Area}\n"
            "        Scale -> classSquare.html#{Square::Scale}\n"
            "      Kind -> shapes_8h.html#{Kind}\n"
            "        kCircle -> shapes_8h.html#{kCircle}\n"
            "        kSquare -> shapes_8h.html#{kSquare}\n"
            "      TotalArea -> shapes_8h.html#{TotalArea}\n"
            "  File Members -> globals.html\n"
            "    All -> globals.html\n"
            "    Functions -> globals_func.html\n"
            "    Enumerations -> globals_enum.html\n");
}

// Doxygen writes Local before Name, a keyword once for each of its sub-keywords, and a member's
// class as its sub-keyword.
TEST(SitemapGenerators, DoxygenIndex) {
  // In each topic the name in parentheses equals the keyword. With Local written first, no Name
  // has been seen when the topic is read, so it falls back to the keyword. Circle has three
  // entries at depth 0, one alone and one before each of its two sub-keywords, and all three must
  // stay in file order.
  EXPECT_EQ(ShortenDoxygen(IndexOutline(ReadTestFile("doxygen/index.hhk"))),
            "Area() const -> classCircle.html#{Circle::Area} (Area() const)\n"
            "  Circle -> classCircle.html#{Circle::Area} (Circle)\n"
            "Area() const -> classSquare.html#{Square::Area} (Area() const)\n"
            "  Square -> classSquare.html#{Square::Area} (Square)\n"
            "Circle -> classCircle.html (Circle)\n"
            "Circle -> classCircle.html (Circle)\n"
            "  Area() const -> classCircle.html#{Circle::Area} (Area() const)\n"
            "Circle -> classCircle.html (Circle)\n"
            "  radius -> classCircle.html#{Circle::radius} (radius)\n"
            "Kind -> shapes_8h.html#{Kind} (Kind)\n"
            "Scale(double factor) -> classSquare.html#{Square::Scale} (Scale(double factor))\n"
            "Square -> classSquare.html (Square)\n"
            "Square -> classSquare.html (Square)\n"
            "  Area() const -> classSquare.html#{Square::Area} (Area() const)\n"
            "Square -> classSquare.html (Square)\n"
            "  Scale(double factor) -> classSquare.html#{Square::Scale} (Scale(double factor))\n"
            "TotalArea(const Circle &c, const Square &s) -> shapes_8h.html#{TotalArea}"
            " (TotalArea(const Circle &c, const Square &s))\n"
            "kCircle -> shapes_8h.html#{kCircle} (kCircle)\n"
            "kSquare -> shapes_8h.html#{kSquare} (kSquare)\n"
            "radius -> classCircle.html#{Circle::radius} (radius)\n"
            "shapes.h -> shapes_8h.html (shapes.h)\n"
            "  Kind -> shapes_8h.html#{Kind} (Kind)\n"
            "shapes.h -> shapes_8h.html (shapes.h)\n"
            "  TotalArea(const Circle &c, const Square &s) -> shapes_8h.html#{TotalArea}"
            " (TotalArea(const Circle &c, const Square &s))\n"
            "shapes.h -> shapes_8h.html (shapes.h)\n"
            "  kCircle -> shapes_8h.html#{kCircle} (kCircle)\n"
            "shapes.h -> shapes_8h.html (shapes.h)\n"
            "  kSquare -> shapes_8h.html#{kSquare} (kSquare)\n");
}

// Sphinx's lists: a sub-list after the item's OBJECT, its LI left open; the file's own folder
// comes before every Local.
TEST(SitemapGenerators, SphinxContents) {
  // Passing "doc/" shows that the folder is put before the path only: "soil.html#drainage" becomes
  // "doc/soil.html#drainage", with the fragment as it was.
  EXPECT_EQ(ContentsOutline(ReadTestFile("sphinx/garden.hhc"), "doc/"),
            "Garden -> doc/index.html\n"
            "Soil -> doc/soil.html\n"
            "  Drainage -> doc/soil.html#drainage\n"
            "Plants -> doc/plants.html\n"
            "  Roses & tulips -> doc/plants.html#roses-tulips\n");
}

// Sphinx writes Keyword params, Windows-1252 text, a Name before each Local of a keyword with
// several topics, and a See Also of its own name for a keyword without topics.
TEST(SitemapGenerators, SphinxIndex) {
  // "see also watering" and "see soil" stand on indented lines of their own, so they are
  // sub-keywords with that text and not see_also entries. "clay" and "drainage" print no reference
  // at all, as one to the keyword itself is left out. The expected "\xC3\x84" is the UTF-8 form of
  // the single Windows-1252 byte C4.
  EXPECT_EQ(IndexOutline(ReadTestFile("sphinx/garden.hhk")),
            "\xC3\x84sthetik -> plants.html#index-0 (\xC3\x84sthetik)\n"
            "clay\n"
            "  soil -> soil.html#index-1 (soil)\n"
            "compost -> index.html#index-0 ([0] index.html#index-0)"
            " -> plants.html#index-0 ([1] plants.html#index-0)\n"
            "  heap -> soil.html#index-0 (heap)\n"
            "drainage\n"
            "  see also watering\n"
            "earth\n"
            "  see soil\n"
            "roses -> plants.html#index-1 (roses)\n"
            "soil\n"
            "  clay -> soil.html#index-1 (clay)\n"
            "watering -> index.html#index-0 (watering)\n");
}

// `what` is printed when a case fails and is the only thing that tells the cases apart in the log.
// The other two are std::string because many cases are joined from Item() calls.
struct ContentsCase {
  const char* what;
  std::string bytes;
  std::string outline;
};

TEST(SitemapContents, LooseHtml) {
  // This block carries the same Name and Local params as an item, so only its type can keep it out
  // of the tree.
  const std::string site_properties =
      "<OBJECT type=\"text/site properties\"><param name=\"Name\" value=\"Not an item\">"
      "<param name=\"Local\" value=\"props.htm\"></OBJECT>\n";
  // Two lists in a row add one level, not two: in "A, then <UL><UL>, then A1" the outer list
  // follows A and holds its children, while the inner one opens before that list has an item and
  // stays level with it, so A1 is one deeper than A. In the Windows-1252 case, E9 followed by a
  // space is not valid UTF-8, so the whole input is read the other way: E9 becomes C3 A9 and 80
  // becomes E2 82 AC. In new cases, a hex escape must not be followed directly by a hex digit,
  // which C++ would take as part of it.
  const ContentsCase cases[] = {
      {"LIs left open, tags in any case",
       "<ul><LI><object TYPE=\"Text/Sitemap\"><PARAM NAME=\"name\" VALUE=\"A\"></OBJECT>"
       "<li><OBJECT type=text/sitemap><param name=Name value=B></object></UL>",
       "A\nB\n"},
      {"a list inside an item's LI holds its children",
       "<UL>" + Item("A", "a.htm") + "<UL>" + Item("A1", "a1.htm") + "</UL>" + Item("B", "b.htm") +
           "</UL>",
       "A -> a.htm\n  A1 -> a1.htm\nB -> b.htm\n"},
      {"a list right after a closed LI holds the item's children",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"></OBJECT></LI>"
       "<UL>" +
           Item("A1", "a1.htm") + "</UL></UL>",
       "A\n  A1 -> a1.htm\n"},
      {"a list directly inside a list holds the previous item's children",
       "<UL>" + Item("A", "a.htm") + "</LI><UL><UL>" + Item("A1", "a1.htm") + "</UL></UL>" +
           Item("B", "b.htm") + "</UL>",
       "A -> a.htm\n  A1 -> a1.htm\nB -> b.htm\n"},
      {"a list directly inside a list before any item stays at its level",
       "<UL><UL>" + Item("A", "a.htm") + "</UL><UL>" + Item("B", "b.htm") + "</UL></UL>",
       "A -> a.htm\nB -> b.htm\n"},
      {"an item without a Local names no topic",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Heading\"></OBJECT>"
       "<UL>" +
           Item("Topic", "t.htm") + "</UL></UL>",
       "Heading\n  Topic -> t.htm\n"},
      {"the first Name and the first Local count",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Local\" value=\"1.htm\">"
       "<param name=\"Name\" value=\"One\"><param name=\"Name\" value=\"Two\">"
       "<param name=\"Local\" value=\"2.htm\"></OBJECT></UL>",
       "One -> 1.htm\n"},
      {"Windows-1252 bytes", "<UL>" + Item("Caf\xE9 \x80", "caf\xE9.htm") + "</UL>",
       "Caf\xC3\xA9 \xE2\x82\xAC -> caf\xC3\xA9.htm\n"},
      {"UTF-8 stays UTF-8", "<UL>" + Item("Caf\xC3\xA9", "a.htm") + "</UL>",
       "Caf\xC3\xA9 -> a.htm\n"},
      {"entities", "<UL>" + Item("a &amp; b &eacute; &#8364; &lt;T&gt;", "a&amp;b.htm") + "</UL>",
       "a & b \xC3\xA9 \xE2\x82\xAC <T> -> a&b.htm\n"},
      {"fragments and backslashes",
       "<UL>" + Item("A", "sub\\page.htm#Top") + Item("B", ".\\sub\\..\\b.htm#x\\y") + "</UL>",
       "A -> sub/page.htm#Top\nB -> b.htm#x\\y\n"},
      {"the site properties block is no item",
       "<HTML><HEAD></HEAD><BODY>\n" + site_properties + "<UL>" + Item("A", "a.htm") +
           "</UL></BODY></HTML>",
       "A -> a.htm\n"},
      {"a commented-out item stays out",
       "<UL><!-- " + Item("Gone", "gone.htm") + " -->" + Item("A", "a.htm") + "</UL>",
       "A -> a.htm\n"},
      {"a '>' inside a quoted value",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"a > b\">"
       "<param value='<UL>' name='Local'></OBJECT>" +
           Item("B", "b.htm") + "</UL>",
       "a > b -> <UL>\nB -> b.htm\n"},
      {"other tags around the items change nothing",
       "<UL><LI><b><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"></OBJECT></b>"
       "<div><UL>" +
           Item("A1", "a1.htm") + "</UL></div><table><tr><td>" + Item("B", "b.htm") +
           "</td></tr></table></UL>",
       "A\n  A1 -> a1.htm\nB -> b.htm\n"},
      {"an OBJECT left open does not hold the next item",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\">" +
           Item("B", "b.htm") + "</UL>",
       "A\nB -> b.htm\n"},
      {"items outside any list are at the top",
       "<OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"></OBJECT><UL>" +
           Item("B", "b.htm") + "</UL>",
       "A\nB -> b.htm\n"},
      {"nothing", "", ""},
  };
  for (const ContentsCase& c : cases) {
    EXPECT_EQ(ContentsOutline(c.bytes), c.outline) << c.what;
  }
}

struct IndexCase {
  const char* what;
  std::string bytes;
  std::string outline;
};

// Covers how the params of one OBJECT are shared out between the keyword, its topics and its
// references, and how lists set the depth.
TEST(SitemapIndex, Keywords) {
  // In the first case K is taken as the keyword, then First names 1.htm and Second names 2.htm#s.
  // With a Keyword param, the first Name is free to name a topic, so T is not lost. In the case
  // with a web address, Web has to go together with its Local; if only the Local were dropped, the
  // names would shift and h.htm would be listed as Web.
  const IndexCase cases[] = {
      {"a keyword with several topics names each",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"K\">"
       "<param name=\"Name\" value=\"First\"><param name=\"Local\" value=\"1.htm\">"
       "<param name=\"Name\" value=\"Second\"><param name=\"Local\" value=\"2.htm#s\">"
       "</OBJECT></UL>",
       "K -> 1.htm (First) -> 2.htm#s (Second)\n"},
      {"a Local without a Name of its own is named by the keyword",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Local\" value=\"1.htm\">"
       "<param name=\"Name\" value=\"K\"></OBJECT></UL>",
       "K -> 1.htm (K)\n"},
      {"a Keyword param is the keyword, every Name a topic's",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Keyword\" value=\"K\">"
       "<param name=\"Name\" value=\"T\"><param name=\"Local\" value=\"t.htm\"></OBJECT></UL>",
       "K -> t.htm (T)\n"},
      {"See Also to another keyword; to its own name it leads nowhere",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Keyword\" value=\"K\">"
       "<param name=\"See Also\" value=\"Other\"><param name=\"see also\" value=\"K\">"
       "</OBJECT></UL>",
       "K see Other\n"},
      {"a topic outside the package is left out, with its name",
       "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"K\">"
       "<param name=\"Name\" value=\"Web\"><param name=\"Local\" value=\"http://x/y.htm\">"
       "<param name=\"Name\" value=\"Here\"><param name=\"Local\" value=\"h.htm\">"
       "</OBJECT></UL>",
       "K -> h.htm (Here)\n"},
      {"sub-keywords by their lists, loose or not",
       "<UL>" + Item("A", "a.htm") + "<UL>" + Item("A1", "a1.htm") + "<UL>" +
           Item("A11", "a11.htm") + "</UL></UL>" + Item("B", "b.htm") + "</LI><UL>" +
           Item("B1", "b1.htm") + "</UL></UL>",
       "A -> a.htm (A)\n  A1 -> a1.htm (A1)\n    A11 -> a11.htm (A11)\nB -> b.htm (B)\n"
       "  B1 -> b1.htm (B1)\n"},
  };
  for (const IndexCase& c : cases) {
    EXPECT_EQ(IndexOutline(c.bytes), c.outline) << c.what;
  }
}

// The index has to apply the folder just as the contents do. From "doc/api/" the ".." removes
// "api", which leaves "doc/k.htm", and the fragment is added back.
TEST(SitemapIndex, LocalsResolveAgainstTheFolder) {
  EXPECT_EQ(IndexOutline("<UL>" + Item("K", "..\\k.htm#a") + "</UL>", "doc/api/"),
            "K -> doc/k.htm#a (K)\n");
}

// Plain C strings are enough here, as these inputs are literals without embedded zero bytes. An
// empty `resolved` means that the Local must be dropped.
struct LocalCase {
  const char* local;
  const char* folder;
  const char* resolved;
};

// Tests the resolver directly, without HTML around it, so that white space and odd separators
// reach it exactly as written.
TEST(SitemapLocal, Resolve) {
  // The result has to be judged after the dots are resolved, not only the input. "a/b:c.htm" is
  // kept because its colon is in a later segment, but "a/../javascript:go()" would come out with a
  // scheme in front, so it is refused. Likewise "./ b.htm" would begin with a space, and "a/..\\\n
  // /b.htm" with white space and then a slash, which a browser strips to an absolute path; "a/
  // b.htm" has its space further in and stays. For the escapes, "%2e%2e/p.htm" in "doc/" climbs
  // once to "p.htm", while two such steps pass the root and give nothing.
  const LocalCase cases[] = {
      {"a/b.html#x", "", "a/b.html#x"},
      {"page.htm", "doc/", "doc/page.htm"},
      {"..\\c.htm", "doc/sub/", "doc/c.htm"},
      {"./p.htm", "doc/", "doc/p.htm"},
      {"a/./b/../c.htm", "", "a/c.htm"},
      {"a//b.htm", "", "a/b.htm"},
      {"  p.htm\n", "", "p.htm"},
      // Climbing above the root.
      {"../p.htm", "", ""},
      {"../../p.htm", "doc/", ""},
      {"a/../../p.htm", "", ""},
      // Absolute forms.
      {"/d.htm", "doc/", ""},
      {"\\d.htm", "", ""},
      {"//host/d.htm", "", ""},
      {"http://example.com/a.htm", "", ""},
      {"mk:other.pkg::/a.htm", "", ""},
      {"file:///c:/a.htm", "", ""},
      {"C:\\a.htm", "", ""},
      {"c:a.htm", "", ""},
      {"javascript:go()", "", ""},
      {"a/b:c.htm", "", "a/b:c.htm"},
      {"a/../javascript:go()", "", ""},
      {"./ b.htm", "", ""},
      {"a/..\\\n /b.htm", "", ""},
      {"a/ b.htm", "", "a/ b.htm"},
      // Fragments and queries.
      {"p.htm?x=1#y", "", "p.htm#y"},
      {"p.htm#", "", "p.htm"},
      {"sub\\p.htm#a\\b", "", "sub/p.htm#a\\b"},
      {"p.htm \f?x=1", "", "p.htm"},
      {"p.htm\t#", "", "p.htm"},
      {"p.htm #y", "", "p.htm#y"},
      {"#top", "doc/", ""},
      // What names no file.
      {"", "doc/", ""},
      {"dir/", "", ""},
      {"a/.", "", ""},
      {"a/..", "", ""},
      // Percent-escapes stay; those a browser reads as dots are dots.
      {"my%20page.htm", "", "my%20page.htm"},
      {"%2e%2e/p.htm", "doc/", "p.htm"},
      {".%2E/%2e%2e/p.htm", "doc/", ""},
      {"%2e/p.htm", "", "p.htm"},
  };
  for (const LocalCase& c : cases) {
    EXPECT_EQ(ResolveLocal(c.local, c.folder), c.resolved)
        << "local \"" << c.local << "\" in \"" << c.folder << "\"";
  }
}

// Nested `count` deep, each level holding one item.
std::string NestedItems(size_t count) {
  // The lists are opened one inside the other and closed together at the end, so each list follows
  // the item of the list around it and holds that item's children. Item i is named "N" plus i and
  // would sit at depth i if there were no limit.
  std::string html;
  for (size_t i = 0; i < count; ++i) {
    std::string name = "N";  // not "N" + ...: GCC 12 warns of a memcpy it never makes
    name += std::to_string(i);
    html += "<UL>" + Item(name, "n.htm");
  }
  for (size_t i = 0; i < count; ++i) html += "</UL>";
  return html;
}

// The loop goes down 31 levels, from N0 to N30, each with a single item. Level 32 then holds N31
// up to N99999, which is 100000 - 31 = 99969 items.
TEST(SitemapHostile, DeepListsKeepTheirItemsAtTheDepthLimit) {
  // Far above the depth limit but below kMaxSitemapItems, so depth alone shapes the result and no
  // item is left out.
  constexpr size_t kLevels = 100000;
  std::vector<ContentsNode> contents;
  std::string err;
  ASSERT_TRUE(ParseContents(NestedItems(kLevels), "", &contents, &err)) << err;
  const std::vector<ContentsNode>* level = &contents;
  for (size_t depth = 1; depth < kMaxSitemapDepth; ++depth) {
    // This has to be an ASSERT: calling front() on an empty level is undefined, so the test must
    // stop before the lines below.
    ASSERT_EQ(level->size(), 1u) << depth;
    EXPECT_EQ(level->front().name, "N" + std::to_string(depth - 1));
    level = &level->front().children;
  }
  // The deepest level holds every item nested deeper, in file order.
  ASSERT_EQ(level->size(), kLevels - (kMaxSitemapDepth - 1));
  EXPECT_EQ(level->front().name, "N" + std::to_string(kMaxSitemapDepth - 1));
  EXPECT_EQ(level->back().name, "N" + std::to_string(kLevels - 1));
  // Items past the limit become siblings, so nothing may hang below the deepest level.
  for (const ContentsNode& node : *level) ASSERT_TRUE(node.children.empty());

  std::vector<IndexKeyword> index;
  ASSERT_TRUE(ParseIndex(NestedItems(kLevels), "", &index, &err)) << err;
  // The index gets the same input and must keep each item too, with only the depth held back.
  ASSERT_EQ(index.size(), kLevels);
  // Index depths count from 0 where the loop above counts levels from 1. Item 30 still has its
  // true depth of 30, and the last item, nested 99999 deep, is held at 31, which matches level 32
  // of the contents.
  EXPECT_EQ(index[kMaxSitemapDepth - 2].depth, kMaxSitemapDepth - 2);
  EXPECT_EQ(index.back().depth, kMaxSitemapDepth - 1);
}

// None of these tags is closed before the item arrives. The item still belongs at the top, because
// lists opened before any item add no level and the other elements do not count as levels.
TEST(SitemapHostile, DeepNestingOfAnyTag) {
  constexpr size_t kLevels = 100000;
  // Comments do not nest in HTML, so in the last case the first "<!--" swallows the repeats and a
  // single "-->" ends it.
  const struct {
    const char* open;
    const char* outline;  // of an item after them
  } cases[] = {
      {"<UL>", "After -> a.htm\n"},     {"<UL><LI>", "After -> a.htm\n"},
      {"<LI>", "After -> a.htm\n"},     {"<div>", "After -> a.htm\n"},
      {"<b>", "After -> a.htm\n"},      {"<OBJECT>", ""},  // past the limit of open elements
      {"<!--<UL>", "After -> a.htm\n"},                    // one comment that ends after the last
  };
  for (const auto& c : cases) {
    std::string html;
    for (size_t i = 0; i < kLevels; ++i) html += c.open;
    // Only the comment case needs an end. Left open, the comment would take in the item that
    // follows, and the outline would be empty.
    html += std::string(c.open).find("<!--") == 0 ? "-->" : "";
    EXPECT_EQ(ContentsOutline(html + Item("After", "a.htm")), c.outline) << c.open;
  }
}

// The objects lie inside one another with no list between them, so they must come out as siblings
// and not as a chain 100000 deep.
TEST(SitemapHostile, NestedObjectsAreBounded) {
  constexpr size_t kLevels = 100000;
  std::string html = "<UL><LI>";
  for (size_t i = 0; i < kLevels; ++i) {
    html += "<OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"O\">";
  }
  std::vector<ContentsNode> contents;
  std::string err;
  ASSERT_TRUE(ParseContents(html, "", &contents, &err)) << err;
  // Each object is an item of the same list; the ones past the limit of open elements are lost.
  EXPECT_GE(contents.size(), kMaxSitemapDepth);
  // The exact number depends on the parser's limit of open elements, which its interface does not
  // name, so a range is checked. The upper bound shows that the limit took effect, the lower one
  // that the items before it survived.
  EXPECT_LT(contents.size(), kLevels);
  for (const ContentsNode& node : contents) ASSERT_TRUE(node.children.empty());
}

// 100000 items are well within kMaxSitemapItems (1048576), so a missing one would be an error and
// not the limit at work. The numbered names and Locals reveal an item that is lost, doubled or out
// of place.
TEST(SitemapHostile, ManyItemsAreAllKept) {
  constexpr size_t kItems = 100000;
  std::string html = "<UL>";
  for (size_t i = 0; i < kItems; ++i) {
    html += Item("Topic " + std::to_string(i), "t/" + std::to_string(i) + ".htm#a");
  }
  html += "</UL>";
  std::vector<ContentsNode> contents;
  std::string err;
  ASSERT_TRUE(ParseContents(html, "", &contents, &err)) << err;
  ASSERT_EQ(contents.size(), kItems);
  // ASSERT stops at the first wrong item; with EXPECT, one shifted item could fill the log with
  // thousands of failures.
  for (size_t i = 0; i < kItems; ++i) {
    ASSERT_EQ(contents[i].name, "Topic " + std::to_string(i));
    ASSERT_EQ(contents[i].local, "t/" + std::to_string(i) + ".htm#a");
  }
  std::vector<IndexKeyword> index;
  ASSERT_TRUE(ParseIndex(html, "", &index, &err)) << err;
  ASSERT_EQ(index.size(), kItems);
  EXPECT_EQ(index.back().keyword, "Topic " + std::to_string(kItems - 1));
  // 99999 is kItems - 1 written out, so it has to change along with kItems.
  EXPECT_EQ(index.back().locals, std::vector<std::string>{"t/99999.htm#a"});
}

// A file of some megabytes, its lists written both ways generators write them: the tree is the
// same however the file is cut up on the way to the parser.
TEST(SitemapHostile, ALargeTreeKeepsItsShape) {
  // The tree has 40 chapters of 40 sections of 12 topics: 40 + 1600 + 19200 = 20840 items. The
  // expected outline is built in the same loops as the HTML, in pre-order, so both follow the same
  // counts.
  std::string html = "<UL>\n";
  std::string expected;
  for (int chapter = 0; chapter < 40; ++chapter) {
    const std::string c = std::to_string(chapter);
    html += Item("Chapter " + c, "c" + c + ".htm");
    // Even chapters keep their LI open, so the list of sections lies inside it; odd ones close it
    // first, so the list stands directly inside the outer list. Both must give the same nesting.
    html += chapter % 2 ? "</LI><UL>\n" : "<UL>\n";
    expected += "Chapter " + c + " -> c" + c + ".htm\n";
    for (int section = 0; section < 40; ++section) {
      // The number carries the whole path, for instance "3.7" for a section and "3.7.11" for a
      // topic below it, so an item under the wrong parent shows in the comparison.
      const std::string s = c + "." + std::to_string(section);
      html += Item("Section " + s, "s" + s + ".htm") + "<UL>\n";
      expected += "  Section " + s + " -> s" + s + ".htm\n";
      for (int topic = 0; topic < 12; ++topic) {
        const std::string t = s + "." + std::to_string(topic);
        html += Item("Topic " + t, "t" + t + ".htm");
        expected += "    Topic " + t + " -> t" + t + ".htm\n";
      }
      html += "</UL>\n";
    }
    html += "</UL>\n";
  }
  html += "</UL>\n";
  // Keeps the test meaningful: if the counts or Item() were cut down to 2 MiB or less, it would
  // stop here instead of passing on a small file.
  ASSERT_GT(html.size(), 2u << 20);
  EXPECT_EQ(ContentsOutline(html), expected);
}

// Tries the byte limit from both sides: a file of exactly 67108864 bytes is accepted, and one byte
// more is refused by both parsers.
TEST(SitemapHostile, OversizeFileIsRefused) {
  const struct {
    size_t size;
    bool ok;
  } cases[] = {{kMaxSitemapBytes, true}, {kMaxSitemapBytes + 1, false}};
  for (const auto& c : cases) {
    std::string html(c.size, ' ');
    // The text is 20 characters long and replaces 20 spaces, so the size stays exactly as the case
    // asks. It opens a tag that is never finished, so the accepted file holds no item and parses
    // to nothing.
    html.replace(0, 20, "<UL><LI><OBJECT type");
    // The vectors start with an old entry, so the checks for empty below prove that both parsers
    // clear their output, whether they accept the file or refuse it.
    std::vector<ContentsNode> contents{ContentsNode{"stale", "", {}}};
    std::vector<IndexKeyword> index{IndexKeyword{"stale", 0, {}, {}, {}}};
    std::string err;
    EXPECT_EQ(ParseContents(html, "", &contents, &err), c.ok) << c.size;
    EXPECT_EQ(ParseIndex(html, "", &index, &err), c.ok) << c.size;
    EXPECT_TRUE(contents.empty());
    EXPECT_TRUE(index.empty());
    if (!c.ok) {
      // The reason has to state the size of the file itself, here 67108865 bytes, which is the
      // size of the one refused case.
      EXPECT_NE(err.find(std::to_string(kMaxSitemapBytes + 1) + " bytes"), std::string::npos)
          << err;
    }
  }
}

}  // namespace
}  // namespace vesk::viewer
