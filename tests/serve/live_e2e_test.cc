// vesk serve PROJECT, the author's loop, and vesk serve --live, as a user runs them: the real
// program on a free loopback port, a project in a temporary folder edited as an editor would,
// and the event stream read with a plain socket, as a browser's EventSource reads it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/package_layout.h"
#include "tests/package_reader.h"
#include "tests/run_program.h"
#include "tests/serve/loopback.h"
#include "tests/serve/serve_process.h"
#include "tests/temp_dir.h"
#include "tests/vesk/package_maker.h"

namespace vesk::test {
namespace {

const std::string kScriptTag = "<script src=\"/__vesk/live.js\" async></script>";

// One live event stream, read as it comes. Each read waits at most 10 seconds: a server that
// says nothing fails the test, never hangs it.
class EventStream {
 public:
  explicit EventStream(int port)
      : sock_(SendOnLoopback(port, "GET /__vesk/events HTTP/1.1\r\nHost: x\r\n\r\n")) {
    while (pending_.find("\r\n\r\n") == std::string::npos && ReadSome()) {
    }
    const size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    header_ = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
  }
  ~EventStream() { close(sock_); }

  const std::string& header() const { return header_; }

  // The data of the next event named `name` (those of other names are passed over, and their
  // names added to `passed`); empty when none came.
  std::string Next(const std::string& name, std::vector<std::string>* passed = nullptr) {
    for (;;) {
      const size_t end = pending_.find("\n\n");
      if (end == std::string::npos) {
        if (!ReadSome()) return "";
        continue;
      }
      const std::string event = pending_.substr(0, end + 1);
      pending_.erase(0, end + 2);
      if (event.rfind("event: " + name + "\n", 0) != 0) {
        if (passed != nullptr && event.rfind("event: ", 0) == 0) {
          passed->push_back(event.substr(7, event.find('\n') - 7));
        }
        continue;
      }
      const size_t data = event.find("data: ");
      if (data != std::string::npos) return event.substr(data + 6, event.size() - data - 7);
    }
  }

  // The next "built" event whose changed entries include `path`; the builds before it (an
  // editor's save can be seen as two) are returned in `passed`.
  std::string NextNaming(const std::string& path, std::vector<std::string>* passed = nullptr) {
    for (int i = 0; i < 10; ++i) {
      std::string data = Next("built");
      if (data.empty() || data.find("\"" + path + "\"") != std::string::npos) return data;
      if (passed != nullptr) passed->push_back(data);
    }
    return "";
  }

 private:
  bool ReadSome() {
    char buffer[4096];
    const ssize_t n = recv(sock_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int sock_;
  std::string header_;
  std::string pending_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    closedir(dir);
  }
  return found;
}

constexpr char kPage[] =
    "<html><head><link rel=\"stylesheet\" href=\"site.css\"></head>\n"
    "<body><p>first</p></BODY></html>\n";

class AuthorLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("site/index.htm", kPage);
    dir_.Write("site/site.css", "p { color: red; }\n");
    dir_.Write("site/logo.png", "PNG");
    dir_.Write("site/other.htm", "<p>other</p>\n");
    WriteProject({"index.htm", "site.css", "logo.png"});
  }

  void WriteProject(const std::vector<std::string>& lines) {
    std::string project = "[OPTIONS]\r\nDefault topic=index.htm\r\n[FILES]\r\n";
    for (const std::string& line : lines) project += line + "\r\n";
    dir_.Write("site/site.hhp", project);
  }

  std::unique_ptr<ServeProcess> Start(std::vector<std::string> args,
                                      long long file_size_limit = -1) {
    args.insert(args.begin(), "serve");
    args.insert(args.end(), {"--port", "0", "-j", "2"});
    auto server = std::make_unique<ServeProcess>(args, dir_ / "serve.err", file_size_limit);
    EXPECT_GT(server->port(), 0) << server->line() << server->Errors();
    return server;
  }

  std::string Get(httplib::Client& client, const std::string& path, int* status = nullptr) {
    auto res = client.Get(path.c_str());
    if (!res) return "(no answer)";
    if (status != nullptr) *status = res->status;
    return res->body;
  }

  TempDir dir_;
};

TEST_F(AuthorLoopTest, BuildsServesRebuildsAndTellsThePagesWhatChanged) {
  auto server = Start({dir_ / "site/site.hhp", dir_ / "site.vesk"});
  EXPECT_EQ(server->line(), "Serving " + (dir_ / "site.vesk") + " (built from " +
                                (dir_ / "site/site.hhp") +
                                ") at http://127.0.0.1:" + std::to_string(server->port()) + "/");
  EventStream events(server->port());
  EXPECT_TRUE(Contains(events.header(), "Content-Type: text/event-stream\r\n")) << events.header();
  EXPECT_FALSE(Contains(events.header(), "Content-Length")) << events.header();
  const std::string hello = events.Next("hello");
  ASSERT_FALSE(hello.empty());
  if (Contains(hello, "\"build\":0,")) {
    ASSERT_FALSE(events.Next("built").empty());  // the first build was under way
  }

  httplib::Client client("127.0.0.1", server->port());
  std::string page(kPage);
  page.insert(page.find("</BODY>"), kScriptTag);
  EXPECT_EQ(Get(client, "/index.htm"), page);
  EXPECT_EQ(Get(client, "/site.css"), "p { color: red; }\n");  // no script in other types

  // A page edited: named, and served anew.
  dir_.Write("site/index.htm", "<p>second</p>\n");
  std::vector<std::string> passed;
  std::string built = events.NextNaming("/index.htm", &passed);
  EXPECT_FALSE(built.empty()) << server->Errors();
  EXPECT_FALSE(Contains(built, "/site.css")) << built;
  EXPECT_EQ(Get(client, "/index.htm"), "<p>second</p>\n" + kScriptTag);

  // A style sheet edited: named alone, so that a page swaps it without reloading.
  dir_.Write("site/site.css", "p { color: blue; }\n");
  built = events.NextNaming("/site.css");
  EXPECT_EQ(built.substr(built.find("\"changed\"")), "\"changed\":[\"/site.css\"]}");

  // A listed file deleted: the failure and its line are told, and the last complete build
  // stays served although the failed build replaced the package with what came before the
  // line (nothing).
  std::remove((dir_ / "site/index.htm").c_str());
  const std::string failed = events.Next("failed");
  EXPECT_TRUE(Contains(failed, "\"failed\":true")) << failed;
  EXPECT_TRUE(Contains(failed, "\"line\":\"index.htm\"")) << failed;
  EXPECT_TRUE(Contains(failed, "Error: failed to open file [index.htm].")) << failed;
  EXPECT_EQ(Get(client, "/index.htm"), "<p>second</p>\n" + kScriptTag);
  EXPECT_EQ(Get(client, "/site.css"), "p { color: blue; }\n");
  {
    EventStream late(server->port());  // a page opened now shows the failure at once
    EXPECT_TRUE(Contains(late.Next("hello"), "\"line\":\"index.htm\""));
  }

  // Restored: a complete build, which every page takes.
  dir_.Write("site/index.htm", "<p>third</p>\n");
  EXPECT_FALSE(events.NextNaming("/index.htm").empty()) << server->Errors();
  EXPECT_EQ(Get(client, "/index.htm"), "<p>third</p>\n" + kScriptTag);

  // A line added to the project: the file is served after the rebuild.
  int status = 0;
  Get(client, "/other.htm", &status);
  EXPECT_EQ(status, 404);
  WriteProject({"index.htm", "site.css", "logo.png", "other.htm"});
  EXPECT_FALSE(events.NextNaming("/other.htm").empty()) << server->Errors();
  EXPECT_EQ(Get(client, "/other.htm", &status), "<p>other</p>\n" + kScriptTag);
  EXPECT_EQ(status, 200);

  EXPECT_EQ(server->Stop(), 0);
  EXPECT_EQ(Temporaries(dir_.path()), std::vector<std::string>{});
  const std::string log = server->Errors();
  EXPECT_TRUE(Contains(log, "vesk serve: build 1 complete in ")) << log;
  EXPECT_TRUE(Contains(log, "failed in ")) << log;
  EXPECT_TRUE(Contains(log, "; still serving build ")) << log;
}

// A build is served as soon as its files are placed, before its index is written. When the
// index then cannot be written (the file size limit falls just past the files' data), the
// package served before comes back and the pages are told of both, and of the failure.
TEST_F(AuthorLoopTest, ABuildThatFailsAfterItsFilesArePlacedPutsBackWhatWasServed) {
  std::string noise(401000, '\0');
  uint32_t x = 7;
  for (char& c : noise) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  const std::string grown = noise;
  noise.resize(400000);
  dir_.Write("site/noise.bin", noise);  // stored: larger than every file the server writes
  WriteProject({"index.htm", "noise.bin"});
  // Where the index of the first build goes, and so that of the second, 1000 bytes on.
  const std::string probe = dir_ / "probe.vesk";
  ASSERT_EQ(test::RunProgram(VESK_PATH, {"build", dir_ / "site/site.hhp", probe}).status, 0);
  const uint64_t data_end = test::GetLe64(test::ReadFileBytes(probe), header_field::kIndexOffsetAt);
  std::remove(probe.c_str());
  std::remove((probe + ".cache").c_str());
  std::remove((probe + ".cache.states").c_str());

  auto server =
      Start({dir_ / "site/site.hhp", dir_ / "site.vesk"}, static_cast<long long>(data_end + 1000));
  EventStream events(server->port());
  if (Contains(events.Next("hello"), "\"build\":0,")) {
    ASSERT_FALSE(events.Next("built").empty());  // the first build was under way
  }
  dir_.Write("site/noise.bin", grown);
  EXPECT_FALSE(events.NextNaming("/noise.bin").empty()) << server->Errors();  // served early
  EXPECT_FALSE(events.NextNaming("/noise.bin").empty()) << server->Errors();  // put back
  const std::string failed = events.Next("failed");
  EXPECT_TRUE(Contains(failed, "cannot write the index of")) << failed;
  httplib::Client client("127.0.0.1", server->port());
  EXPECT_TRUE(Get(client, "/noise.bin") == noise) << "not the file as it was";
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_TRUE(Contains(server->Errors(), "build 2 failed in ")) << server->Errors();
}

// A save that changes a page's bytes is told before its build ends, and the page's request
// that follows waits for the build: its answer is the page as saved (the page is large, so that
// its compression outlasts the request). A save that keeps the bytes is told only once built,
// naming nothing.
TEST_F(AuthorLoopTest, AChangedPageIsToldWhileItBuildsAndAskedForItWaitsForTheBuild) {
  std::string words;
  uint32_t x = 3;
  while (words.size() < (2u << 20)) {
    x = x * 1103515245 + 12345;
    words += "<p>" + std::to_string(x >> 8) + " word</p>\n";
  }
  auto server = Start({dir_ / "site/site.hhp", dir_ / "site.vesk"});
  EventStream events(server->port());
  if (Contains(events.Next("hello"), "\"build\":0,")) {
    ASSERT_FALSE(events.Next("built").empty());  // the first build was under way
  }
  httplib::Client client("127.0.0.1", server->port());
  const auto build_of = [](const std::string& data) {
    const size_t at = data.find("\"build\":");
    return at == std::string::npos ? "" : data.substr(at, data.find(',', at) - at);
  };
  const struct {
    const char* what;
    std::string page;
  } saves[] = {
      {"another size", words},
      {"the same size", std::string(words).replace(words.find(" word"), 5, " WORD")},
  };
  for (const auto& save : saves) {
    SCOPED_TRACE(save.what);
    dir_.Write("site/index.htm", save.page);
    const std::string changing = events.Next("changing");
    EXPECT_TRUE(Contains(changing, ",\"changed\":[\"/index.htm\"]}")) << changing;
    EXPECT_TRUE(Get(client, "/index.htm") == save.page + kScriptTag) << "not the page as saved";
    const std::string built = events.NextNaming("/index.htm");
    EXPECT_EQ(build_of(built), build_of(changing)) << server->Errors();
  }
  dir_.Write("site/index.htm", saves[1].page);
  std::vector<std::string> passed;
  EXPECT_TRUE(Contains(events.Next("built", &passed), ",\"changed\":[]}"));
  EXPECT_EQ(passed, std::vector<std::string>{});
  EXPECT_EQ(server->Stop(), 0);
}

TEST_F(AuthorLoopTest, AProjectThatNeverBuiltAnswersWithItsMessagesUntilItDoes) {
  std::remove((dir_ / "site/index.htm").c_str());
  auto server = Start({dir_ / "site/site.hhp", dir_ / "site.vesk"});
  EventStream events(server->port());
  std::string hello = events.Next("hello");
  if (!Contains(hello, "\"failed\":true")) hello = events.Next("failed");
  EXPECT_TRUE(Contains(hello, "\"line\":\"index.htm\"")) << hello;

  httplib::Client client("127.0.0.1", server->port());
  for (const std::string path : {"/", "/index.htm", "/anything.css"}) {
    int status = 0;
    const std::string page = Get(client, path, &status);
    EXPECT_EQ(status, 503) << path;
    EXPECT_TRUE(Contains(page, "id=\"__vesk_waiting\"")) << page;
    EXPECT_TRUE(Contains(page, "<mark><b>index.htm</b></mark>")) << page;
    EXPECT_TRUE(Contains(page, kScriptTag + "</body>")) << page;
  }

  dir_.Write("site/index.htm", "<p>at last</p>\n");
  EXPECT_FALSE(events.NextNaming("/index.htm").empty()) << server->Errors();
  EXPECT_EQ(Get(client, "/index.htm"), "<p>at last</p>\n" + kScriptTag);
  EXPECT_EQ(server->Stop(), 0);
}

// A stop while a build is under way lets the build finish: no temporary is left, and the exit
// status is 0.
TEST_F(AuthorLoopTest, ATermDuringTheBuildLeavesNoTemporary) {
  std::string big;
  uint32_t x = 1;
  for (size_t i = 0; i < (16u << 20); ++i) {
    x = x * 1103515245 + 12345;
    big.push_back(static_cast<char>('a' + (x >> 16) % 16));
  }
  dir_.Write("site/big.bin", big);
  WriteProject({"index.htm", "big.bin", "site.css"});
  auto server = Start({dir_ / "site/site.hhp", dir_ / "site.vesk"});
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_EQ(Temporaries(dir_.path()), std::vector<std::string>{});
}

TEST_F(AuthorLoopTest, PackageOrProjectIsToldByTheNameOrTheText) {
  dir_.Write("site/site.txt", "; a project under another name\r\n[FILES]\r\nindex.htm\r\n");
  dir_.Write("site/site.vesk", "plain text, no project, no package");
  const struct {
    std::string given;
    std::string project;  // empty: taken as a package
  } cases[] = {
      {dir_ / "site/site.hhp", dir_ / "site/site.hhp"},
      {dir_ / "site/SITE.HHP", dir_ / "site/SITE.HHP"},
      {dir_ / "site/site", dir_ / "site/site.hhp"},
      {dir_ / "site/site.txt", dir_ / "site/site.txt"},
      {dir_ / "site/site.vesk", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ServeProcess server({"serve", c.given, dir_ / "out.vesk", "--port", "0"}, dir_ / "serve.err");
    if (c.project.empty()) {
      EXPECT_EQ(server.line(), "");
      EXPECT_EQ(server.Stop(), 2);
      EXPECT_TRUE(Contains(server.Errors(), "OUTPUT is for a project")) << server.Errors();
      continue;
    }
    EXPECT_TRUE(Contains(server.line(), " (built from " + c.project + ") at ")) << server.line();
    EXPECT_EQ(server.Stop(), 0);
  }
}

// A package served with --live: the script in its pages, events from the file's rebuilds.
// Without it (and without the viewer), the package's bytes and names are all there is.
TEST(LiveServe, OnlyWithLiveDoPagesCarryTheScriptAndTheStreamExist) {
  TempDir dir;
  const std::string big_page = "<html><body>" + std::string(3 << 19, 'x') + "</body></html>\n";
  const auto make = [&](const std::string& index) {
    return MakePackage({MadeEntry("index.htm", index), MadeEntry("big.htm", big_page),
                        MadeEntry("site.css", "p { color: red; }\n"),
                        MadeEntry("__vesk\\live.js", "// the package's own")})
        .bytes;
  };
  dir.Write("site.vesk", make("<body>one</body>"));

  ServeProcess plain({"serve", dir / "site.vesk", "--port", "0", "--no-viewer"}, dir / "plain.err");
  ASSERT_GT(plain.port(), 0) << plain.line();
  httplib::Client plain_client("127.0.0.1", plain.port());
  EXPECT_EQ(plain_client.Get("/index.htm")->body, "<body>one</body>");
  EXPECT_EQ(plain_client.Get("/__vesk/events")->status, 404);
  EXPECT_EQ(plain_client.Get("/__vesk/live.js")->body, "// the package's own");

  ServeProcess live({"serve", dir / "site.vesk", "--port", "0", "--live"}, dir / "live.err");
  ASSERT_GT(live.port(), 0) << live.line();
  httplib::Client client("127.0.0.1", live.port());
  const struct {
    std::string path;
    httplib::Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {"/index.htm", {}, 200, "<body>one" + kScriptTag + "</body>"},
      // A range of a page with the script would fit neither: the whole page.
      {"/index.htm", {{"Range", "bytes=0-3"}}, 200, "<body>one" + kScriptTag + "</body>"},
      // Large enough to be streamed: the script after its last byte.
      {"/big.htm", {}, 200, big_page + kScriptTag},
      {"/site.css", {}, 200, "p { color: red; }\n"},
      {"/site.css", {{"Range", "bytes=0-1"}}, 206, "p "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client.Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_TRUE(res->body == c.body) << res->body.substr(0, 100);
  }
  // The reserved folder, in any spelling, is the server's: never the package's entry.
  auto script = client.Get("/__VESK%5clive.js");
  EXPECT_TRUE(Contains(script->body, "new EventSource('/__vesk/events')"));
  EXPECT_EQ(client.Get("/__vesk/other")->status, 404);
  // A cached copy without the script is not taken for one with it.
  const std::string etag = plain_client.Get("/index.htm")->get_header_value("ETag");
  EXPECT_EQ(client.Get("/index.htm", {{"If-None-Match", etag}})->status, 200);
  const std::string live_etag = client.Get("/index.htm")->get_header_value("ETag");
  EXPECT_EQ(client.Get("/index.htm", {{"If-None-Match", live_etag}})->status, 304);
  EXPECT_EQ(client.Head("/index.htm")->get_header_value("Content-Length"),
            std::to_string(std::string("<body>one</body>").size() + kScriptTag.size()));

  // The file rebuilt (written beside and renamed into place): the stream names the entry.
  EventStream events(live.port());
  EXPECT_TRUE(Contains(events.Next("hello"), "\"failed\":false"));
  dir.Write("next.vesk", make("<body>two</body>"));
  ASSERT_EQ(std::rename((dir / "next.vesk").c_str(), (dir / "site.vesk").c_str()), 0);
  EXPECT_EQ(events.Next("built"), "{\"build\":1,\"changed\":[\"/index.htm\"]}");
  EXPECT_EQ(client.Get("/index.htm")->body, "<body>two" + kScriptTag + "</body>");
  EXPECT_EQ(live.Stop(), 0);
  EXPECT_EQ(plain.Stop(), 0);
}

}  // namespace
}  // namespace vesk::test
