// The documentation viewer as a script or a browser asks vesk serve for it: the page at "/",
// the panes' JSON and the search, from a project's files and from the package's own entries.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/serve/serve_process.h"
#include "tests/temp_dir.h"
#include "tests/vesk/package_maker.h"

namespace vesk::test {
namespace {

using Json = nlohmann::json;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A sitemap as generators write it: loose HTML, capitals, unclosed items, backslashes.
std::string Item(const std::string& params) {
  return "<LI> <OBJECT type=\"text/sitemap\">" + params + "</OBJECT>\r\n";
}
std::string Param(const std::string& name, const std::string& value) {
  return "<param name=\"" + name + "\" value=\"" + value + "\">";
}

const std::string kContents =
    "<HTML><BODY><OBJECT type=\"text/site properties\">" + Param("ImageType", "Folder") +
    "</OBJECT><UL>" + Item(Param("Name", "Home") + Param("Local", "index.htm")) + "<UL>" +
    Item(Param("Name", "Tides") + Param("Local", "pages\\tides.htm#spring")) +
    Item(Param("Name", "Outside") + Param("Local", "..\\..\\etc\\passwd")) + "</UL>" +
    Item(Param("Name", "Charts") + Param("Local", "pages\\charts.htm")) + "</UL></BODY></HTML>";

const std::string kIndex =
    "<HTML><BODY><UL>" +
    Item(Param("Name", "moon") + Param("Name", "Tides") + Param("Local", "pages\\tides.htm") +
         Param("Name", "Charts") + Param("Local", "pages\\charts.htm")) +
    Item(Param("Name", "sea level") + Param("See Also", "tides")) +
    Item(Param("Name", "tides") + Param("Local", "pages\\tides.htm")) + "</UL></BODY></HTML>";

const std::vector<std::pair<std::string, std::string>> kPages = {
    {"index.htm", "<title>Home</title><body>Welcome aboard the harbour pilot.</body>"},
    {"pages/tides.htm",
     "<title>Tides</title><body><h1 id=spring>Spring tides</h1>The moon pulls the sea; tides "
     "rise twice a day.<script>var moonphase = 1;</script></body>"},
    {"pages/charts.htm", "<title>Charts</title><body>Charts of the moon and of the bay.</body>"},
};

// Polls the search until its index is ready and of the package served.
Json Search(httplib::Client& client, const std::string& query) {
  Json answer;
  for (int i = 0; i < 200; ++i) {
    auto res = client.Get(("/__vesk/search?q=" + query).c_str());
    if (!res) break;
    answer = Json::parse(res->body);
    if (answer["ready"] == true && answer["current"] == true) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return answer;
}

class ViewerServeTest : public ::testing::TestWithParam<bool> {
 protected:
  // A project whose OPTIONS name the contents and index files, and its package (which carries
  // them too, as toc.hhc and toc.hhk).
  void SetUp() override {
    std::string files;
    std::vector<MadeEntry> entries;
    for (const auto& [name, page] : kPages) {
      dir_.Write(name, page);
      files += name + "\r\n";
      entries.emplace_back(name, page);
    }
    dir_.Write("help/toc.hhc", kContents);
    dir_.Write("help/toc.hhk", kIndex);
    // The Locals are relative to the project's folder here, and to the sitemaps' folder in
    // the package: both resolve to the same entries.
    dir_.Write("site.hhp",
               "[OPTIONS]\r\nCompiled file=site.vesk\r\nDefault topic=index.htm\r\n"
               "Contents file=help\\..\\toc.hhc\r\nIndex file=toc.hhk\r\n[FILES]\r\n" +
                   files);
    dir_.Write("toc.hhc", kContents);
    dir_.Write("toc.hhk", kIndex);
    entries.emplace_back("toc.hhc", kContents);
    entries.emplace_back("toc.hhk", kIndex);
    dir_.Write("made.vesk", MakePackage(entries).bytes);
  }

  std::vector<std::string> ServeArguments() const {
    if (GetParam()) return {"serve", dir_ / "site.hhp", "--port", "0"};
    return {"serve", dir_ / "made.vesk", "--port", "0"};
  }

  TempDir dir_;
};

TEST_P(ViewerServeTest, PageContentsIndexAndSearchAnswer) {
  ServeProcess server(ServeArguments(), dir_ / "serve.err");
  ASSERT_GT(server.port(), 0) << server.line() << server.Errors();
  httplib::Client client("127.0.0.1", server.port());
  ASSERT_TRUE(Search(client, "moon")["ready"] == true) << server.Errors();

  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(Contains(page->body, "src=\"/index.htm\"")) << page->body;
  EXPECT_TRUE(Contains(page->body, "/__vesk/viewer.js"));
  EXPECT_EQ(client.Get("/__vesk/viewer.js")->get_header_value("Content-Type"), "text/javascript");

  // In file order; a Local that climbs out of the package names no topic.
  const Json contents = Json::parse(client.Get("/__vesk/contents.json")->body);
  const Json expected_contents = Json::parse(R"([
    {"name": "Home", "local": "index.htm", "children": [
      {"name": "Tides", "local": "pages/tides.htm#spring", "children": []},
      {"name": "Outside", "local": "", "children": []}]},
    {"name": "Charts", "local": "pages/charts.htm", "children": []}])");
  EXPECT_EQ(contents, expected_contents) << contents.dump(1);

  // Sent gzipped to a client that takes it, and revalidated: 304 while its file is the same.
  client.set_decompress(false);
  auto gzipped = client.Get("/__vesk/contents.json", {{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(gzipped);
  EXPECT_EQ(gzipped->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(gzipped->body.substr(0, 2), "\x1f\x8b");
  const std::string etag = gzipped->get_header_value("ETag");
  EXPECT_EQ(
      client.Get("/__vesk/contents.json", {{"Accept-Encoding", "gzip"}, {"If-None-Match", etag}})
          ->status,
      304);
  EXPECT_EQ(client.Get("/__vesk/contents.json", {{"If-None-Match", etag}})->status, 200);

  const Json index = Json::parse(client.Get("/__vesk/index.json")->body);
  ASSERT_EQ(index.size(), 3u) << index.dump(1);
  EXPECT_EQ(index[0]["keyword"], "moon");
  EXPECT_EQ(index[0]["locals"], Json::parse(R"(["pages/tides.htm", "pages/charts.htm"])"));
  EXPECT_EQ(index[0]["names"], Json::parse(R"(["Tides", "Charts"])"));
  EXPECT_EQ(index[1]["keyword"], "sea level");
  EXPECT_EQ(index[1]["see_also"], Json::parse(R"(["tides"])"));
  EXPECT_EQ(index[1]["locals"], Json::array());

  // Every word must be there; a script's text is no page's word.
  const struct {
    std::string query;
    std::vector<std::string> locals;  // in any order
  } searches[] = {
      {"moon", {"pages/tides.htm", "pages/charts.htm"}},
      {"moon+bay", {"pages/charts.htm"}},
      {"PILOT", {"index.htm"}},
      {"moonphase", {}},
      {"%20", {}},
  };
  for (const auto& c : searches) {
    SCOPED_TRACE(c.query);
    const Json answer = Search(client, c.query);
    std::vector<std::string> locals;
    for (const Json& hit : answer["results"]) {
      locals.push_back(hit["local"]);
      EXPECT_FALSE(hit["title"].get<std::string>().empty());
      EXPECT_TRUE(hit["score"].is_number());
    }
    std::sort(locals.begin(), locals.end());
    std::vector<std::string> expected = c.locals;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(locals, expected) << answer.dump(1);
  }
  const Json one = Search(client, "moon&limit=1");
  EXPECT_EQ(one["results"].size(), 1u);
  EXPECT_TRUE(Contains(one["results"][0]["snippet"], "moon")) << one.dump(1);
}

INSTANTIATE_TEST_SUITE_P(FromProjectAndFromPackage, ViewerServeTest, ::testing::Bool());

// Without a contents or an index file, or with --no-viewer, "/" goes to the default topic; the
// reserved folder stays the server's whenever the viewer is on, whatever the package holds.
TEST(ViewerServe, TheViewerOnlyWhereThereArePanesAndNeverShadowed) {
  TempDir dir;
  dir.Write("plain.vesk", MakePackage({MadeEntry("index.htm", "<title>Home</title>"),
                                       MadeEntry("__vesk/contents.json", "the package's own")})
                              .bytes);
  dir.Write("help.vesk", MakePackage({MadeEntry("index.htm", "<title>Home</title>"),
                                      MadeEntry("Help\\TOC.HHC", kContents)})
                             .bytes);
  const struct {
    std::string package;
    bool no_viewer;
    int root_status;
    int reserved_status;
  } cases[] = {
      {"plain.vesk", false, 302, 200},
      {"plain.vesk", true, 302, 200},
      {"help.vesk", false, 200, 200},
      {"help.vesk", true, 302, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package + (c.no_viewer ? " --no-viewer" : ""));
    std::vector<std::string> args = {"serve", dir / c.package, "--port", "0"};
    if (c.no_viewer) args.push_back("--no-viewer");
    ServeProcess server(args, dir / "serve.err");
    ASSERT_GT(server.port(), 0) << server.line();
    httplib::Client client("127.0.0.1", server.port());
    auto root = client.Get("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, c.root_status);
    if (c.root_status == 302) {
      EXPECT_EQ(root->get_header_value("Location"), "/index.htm");
    }
    auto reserved = client.Get("/__vesk/contents.json");
    EXPECT_EQ(reserved->status, c.reserved_status);
    if (c.package == "plain.vesk") {
      EXPECT_EQ(reserved->body, c.no_viewer ? "the package's own" : "[]");
    }
  }
  // The contents file's folder is what its Locals are resolved against.
  ServeProcess server({"serve", dir / "help.vesk", "--port", "0"}, dir / "serve.err");
  httplib::Client client("127.0.0.1", server.port());
  const Json contents = Json::parse(client.Get("/__vesk/contents.json")->body);
  EXPECT_EQ(contents[0]["local"], "Help/index.htm") << contents.dump();
}

}  // namespace
}  // namespace vesk::test
