// The viewer's core: the search's query string, the panes kept gzipped and read again only when
// their files changed.
#include "serve/viewer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "os/whole_file.h"
#include "tests/temp_dir.h"
#include "tests/vesk/package_maker.h"

namespace vesk::serve {
namespace {

// Zero and negative limits part ways here: "limit=0" is raised to 1 and 999999 is cut to 200,
// while "-3" and a number too long for size_t count as no number and give the default 20.
// Malformed escapes such as "%zz%4" stay as typed, and a fragment after '#' is dropped.
TEST(ViewerTest, TheSearchTargetGivesItsWordsAndABoundedLimit) {
  const struct {
    const char* target;
    std::string query;
    size_t limit;
  } cases[] = {
      {"/__vesk/search?q=push_back", "push_back", kSearchResults},
      {"/__vesk/search?q=std%3A%3Avector+size&limit=5", "std::vector size", 5},
      {"/__vesk/search?limit=0&q=a", "a", 1},
      {"/__vesk/search?q=a&limit=999999", "a", kSearchResultsMax},
      {"/__vesk/search?q=a&limit=-3", "a", kSearchResults},
      {"/__vesk/search?q=a&limit=99999999999999999999", "a", kSearchResults},
      {"/__vesk/search?q=%zz%4", "%zz%4", kSearchResults},
      {"/__vesk/search?x=1&q=&q=last#q=fragment", "last", kSearchResults},
      {"/__vesk/search", "", kSearchResults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string query;
    // No case expects 0, so a parse that leaves the limit unwritten fails.
    size_t limit = 0;
    ParseSearchTarget(c.target, &query, &limit);
    EXPECT_EQ(query, c.query);
    EXPECT_EQ(limit, c.limit);
  }
}

// The coding must match as a whole token, in either case: "GZIP" passes and "x-gzip" does not. A
// zero weight refuses however it is spelled, so "q=0.000" counts like "q=0".
TEST(ViewerTest, GzipIsSentOnlyToClientsThatTakeIt) {
  const struct {
    const char* accept;
    bool gzip;
  } cases[] = {
      {"gzip, deflate, br", true},
      {"GZIP", true},
      {"br;q=1.0, gzip;q=0.5", true},
      {"*", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"deflate", false},
      {"", false},
      {"x-gzip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(AcceptsGzip(c.accept), c.gzip);
  }
}

// "Home" must occur exactly once: the tests find and replace it to make a changed file.
const char kContents[] =
    "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Home\">"
    "<param name=\"Local\" value=\"index.htm\"></OBJECT></UL>";

// A project's contents file, read from a fake disk; the panes change only when it does.
TEST(ViewerTest, ThePanesAreReadAgainOnlyWhenTheirFilesChanged) {
  // The map has no lock and the viewer's thread reads it, so the test edits it only after
  // WaitReady has returned. It is declared before the viewer in order to outlive it.
  std::map<std::string, std::string> disk = {{"toc.hhc", kContents}};
  // Atomic because on_panes runs on the viewer's thread while the test reads the count.
  std::atomic<int> announced = 0;
  ViewerOptions options;
  options.from_project = true;
  options.contents = {"toc.hhc", ""};
  options.read_file = [&disk](const std::string& path, std::string* bytes, std::string* err) {
    // Looking up with operator[] alone would insert an empty file for a missing path.
    if (!disk.count(path)) {
      *err = path + ": missing";
      return false;
    }
    *bytes = disk[path];
    return true;
  };
  options.on_panes = [&announced] { ++announced; };
  DocumentViewer viewer(options);
  // Each call opens a new package object, so the viewer can't recognize it as the one already read
  // and must compare the files.
  const auto package = [] {
    std::string err;
    return std::shared_ptr<const reader::Package>(reader::Package::Open(
        reader::MemoryBytes(test::MakePackage({test::MadeEntry("index.htm", "<b>home</b>")}).bytes),
        &err));
  };
  const auto contents = [&viewer] {
    std::string text;
    EXPECT_TRUE(GunzipText(viewer.panes()->contents_gzip, &text));
    return text;
  };

  // Before any Take the pane is already valid gzip of an empty list, so a client can always parse
  // it.
  EXPECT_EQ(contents(), "[]");
  EXPECT_FALSE(viewer.panes()->shown);
  viewer.Take(package(), true);
  EXPECT_TRUE(viewer.panes()->shown);
  EXPECT_EQ(contents(), R"([{"name":"Home","local":"index.htm","children":[]}])");
  EXPECT_EQ(announced, 0);  // read before Take returned, not announced

  viewer.Take(package());
  ASSERT_TRUE(viewer.WaitReady(10000));
  EXPECT_EQ(announced, 0);
  // The project names no index file, so this pane still equals that of a viewer that took no
  // package.
  EXPECT_EQ(viewer.panes()->index_gzip, DocumentViewer(ViewerOptions()).panes()->index_gzip);

  disk["toc.hhc"] = std::string(kContents).replace(std::string(kContents).find("Home"), 4, "Start");
  viewer.Take(package());
  ASSERT_TRUE(viewer.WaitReady(10000));
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(contents(), R"([{"name":"Start","local":"index.htm","children":[]}])");

  disk.erase("toc.hhc");  // a contents file gone: "/" goes to the default topic again
  viewer.Take(package());
  ASSERT_TRUE(viewer.WaitReady(10000));
  EXPECT_EQ(announced, 2);
  EXPECT_FALSE(viewer.panes()->shown);
  EXPECT_EQ(contents(), "[]");
}

// A server started again finds the panes it parsed before in their cache, by their files'
// fingerprints; a cache it cannot trust is passed over.
TEST(ViewerTest, ThePanesCacheSparesTheParseOfUnchangedFiles) {
  test::TempDir dir;
  std::string contents = kContents;
  ViewerOptions options;
  options.from_project = true;
  options.contents = {"toc.hhc", ""};
  options.panes_cache_path = dir / "site.panes";
  options.read_file = [&contents](const std::string&, std::string* bytes, std::string*) {
    *bytes = contents;
    return true;
  };
  std::string err;
  const std::shared_ptr<const reader::Package> package(reader::Package::Open(
      reader::MemoryBytes(test::MakePackage({test::MadeEntry("index.htm", "home")}).bytes), &err));
  // Each call builds a new viewer, so only the cache file carries over between starts. The count
  // is at most 1 because the options name no index file.
  const auto start = [&](int parsed, const char* name) {
    SCOPED_TRACE(name);
    DocumentViewer viewer(options);
    viewer.Take(package, true);
    EXPECT_EQ(viewer.panes_parsed(), parsed);
    std::string text;
    EXPECT_TRUE(GunzipText(viewer.panes()->contents_gzip, &text));
    // The expected word follows what the file holds now, so a stale cached pane fails even when
    // the parse count is right.
    EXPECT_NE(text.find(contents.find("Home") != std::string::npos ? "Home" : "Start"),
              std::string::npos)
        << text;
  };
  start(1, "the first start");
  start(0, "again, the file unchanged");
  contents.replace(contents.find("Home"), 4, "Start");
  start(1, "the file changed");
  start(0, "again");

  std::string cache;
  ASSERT_TRUE(ReadWholeFile((dir / "site.panes").c_str(), &cache, &err)) << err;
  // Each round flips one bit in a fresh copy of the good cache, at offsets 0, 7, 14 and so on; the
  // reader must refuse every copy.
  for (size_t at = 0; at < cache.size(); at += 7) {
    std::string damaged = cache;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    dir.Write("site.panes", damaged);
    CachedPane panes[2];
    EXPECT_FALSE(ReadPanesCache(dir / "site.panes", panes)) << at;
  }
  // This also replaces the last damaged copy; the half file must lead to a new parse, not to empty
  // panes.
  dir.Write("site.panes", cache.substr(0, cache.size() / 2));
  start(1, "a cut cache");
}

}  // namespace
}  // namespace vesk::serve
