// vesk serve as a user runs it: a package compiled by vesker, the real program on a free port,
// and an HTTP client (httplib's, or a raw socket for what a client library would not send).
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "reader/package.h"
#include "tests/run_program.h"
#include "tests/serve/loopback.h"
#include "tests/serve/serve_process.h"
#include "tests/temp_dir.h"
#include "tests/vesk/package_maker.h"

namespace vesk::test {
namespace {

// A file that cannot be opened reads as an empty string, not as a failure. The launcher test
// relies on this while it polls for a file that does not exist yet.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// 1.5 MiB that deflate shrinks but not to nothing: larger than what the server reads whole,
// so it is inflated while it is sent.
std::string BigFile() {
  std::string bytes;
  uint32_t x = 12345;
  for (size_t i = 0; i < 3 * 512 * 1024; ++i) {
    // The seed is fixed and the unsigned product wraps at 32 bits, so the bytes are the same in
    // every run. The first step gives x = 3554416254; x >> 16 is 54236, which leaves 4 modulo 8,
    // so the file starts with 'e'. Eight letters carry about three bits a byte, which is why
    // deflate can shrink the data but keeps a sizeable stream.
    x = x * 1103515245 + 12345;
    bytes.push_back(static_cast<char>('a' + (x >> 16) % 8));
  }
  return bytes;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Names inside the package use backslashes, while the files on disk and the keys of files_ use
// forward slashes: pages\about.htm here is pages/about.htm there. A file added to files_ must be
// listed here too, or the package will not hold it.
constexpr char kProject[] =
    "[OPTIONS]\r\nDefault topic=index.htm\r\n[FILES]\r\nindex.htm\r\npages\\about.htm\r\n"
    "assets\\site.css\r\nmy page.htm\r\nbig.bin\r\nempty.txt\r\n";

// Each test gets its own folder with freshly written sources and a package compiled from them.
// Servers made by Start send their error output to serve.err in that folder, which the tests read
// back as the log.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {{"index.htm",
               "<html><head><title>Home</title></head><body>"
               "<a href=\"Pages\\About.htm\">About</a></body></html>\n"},
              {"pages/about.htm", Repeat("<p>About us</p>\n", 20)},  // compressed
              {"assets/site.css", "body { color: #123456; }\n"},
              {"my page.htm", "<p>a page with a blank</p>\n"},
              {"big.bin", BigFile()},
              {"empty.txt", ""}};
    for (const auto& [name, bytes] : files_) dir_.Write("site/" + name, bytes);
    dir_.Write("site/site.hhp", kProject);
    Compile(dir_ / "site.vesk");
  }

  // The ASSERT leaves only this function. Called from SetUp, a failure keeps the test body from
  // running; called from within a test, it is recorded and the test carries on with whatever
  // package is there.
  void Compile(const std::string& out) {
    const RunResult run = RunProgram(VESKER_PATH, {dir_ / "site/site.hhp", out});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // Port 0 lets the system pick a free port, so tests can run side by side; the real number is
  // read from the server's first line. The checks are EXPECTs because gtest's ASSERT macros cannot
  // be used in a function that returns a value.
  std::unique_ptr<ServeProcess> Start(const std::string& package) {
    auto server = std::make_unique<ServeProcess>(
        std::vector<std::string>{"serve", package, "--port", "0"}, dir_ / "serve.err");
    EXPECT_EQ(server->host(), "127.0.0.1") << server->line();
    EXPECT_GT(server->port(), 0);
    return server;
  }

  // The expected bytes by path, as SetUp wrote them. Tests that rewrite a source on disk do not
  // update this map and compare with literals instead.
  std::map<std::string, std::string> files_;
  // A fixture member outlives the test body's locals, so a server started in a test is destroyed
  // before this folder is.
  TempDir dir_;
};

// Sends `request` as it is and returns the status code of the answer, 0 when none came.
int RawStatus(int port, const std::string& request) {
  const int sock = SendOnLoopback(port, request);
  if (sock < 0) return 0;
  int status = 0;
  char reply[64] = {};
  // "HTTP/1.1 " is 9 characters, so the code sits at offsets 9 to 11 and more than 12 bytes must
  // have come. Only one recv is made; a timeout, a close or a shorter first piece gives 0, which
  // matches no expected status. The buffer is zeroed and its last byte kept free, so atoi finds an
  // end.
  if (recv(sock, reply, sizeof reply - 1, 0) > 12) status = std::atoi(reply + 9);
  close(sock);
  return status;
}

// One GET sent as it is and the answer read to the connection's end, as a client that trusts
// neither the server nor a library's handling of a cut would see it.
struct RawAnswer {
  int status = 0;
  uint64_t content_length = 0;
  std::string body;  // what came after the header, up to the close
};

RawAnswer RawGet(int port, const std::string& target) {
  RawAnswer answer;
  const int sock =
      SendOnLoopback(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  if (sock < 0) return answer;
  std::string got;
  char buffer[65536];
  // The request asks for "Connection: close", so the loop normally ends when the server closes and
  // recv returns 0. An error or the socket's 10-second timeout ends it as well, and what had
  // arrived by then is still parsed.
  for (ssize_t n; (n = recv(sock, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
  close(sock);
  const size_t end = got.find("\r\n\r\n");
  if (got.size() < 12 || end == std::string::npos) return answer;
  answer.status = std::atoi(got.c_str() + 9);
  const size_t length = got.find("Content-Length: ");
  // A match beyond the header's end would be text of the body and is ignored. The field's name
  // with its colon and blank is 16 characters, hence the offset; without the field, content_length
  // stays 0.
  if (length != std::string::npos && length < end) {
    answer.content_length = std::strtoull(got.c_str() + length + 16, nullptr, 10);
  }
  answer.body = got.substr(end + 4);
  return answer;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// How a row's body is judged: equal to a source file's bytes, empty, containing a text, or not
// looked at because only the status matters.
enum class Body { kEntry, kEmpty, kContains, kAny };

struct RequestCase {
  std::string method;
  std::string target;
  httplib::Headers headers;
  int status;
  Body body;
  std::string expected;  // the entry's name for kEntry, text for kContains
};

TEST_F(ServeTest, AnswersEachRequestAsTheTableSays) {
  auto server = Start(dir_ / "site.vesk");
  httplib::Client client(server->host(), server->port());
  client.set_url_encode(false);  // targets go out exactly as written here
  const auto etag = client.Get("/index.htm")->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  // With its slash this is 4097 characters, one more than the limit that the answer has to name.
  const std::string too_long = "/" + std::string(4096, 'a');

  // Names match in any case, with either slash, plain or percent-encoded, and without query or
  // fragment. If-None-Match takes a list and weak tags. Several ranges at once get the whole entry
  // with 200, and a range on a missing name is still 404. A ".." segment is refused with 400 even
  // where it would lead back to an existing entry, as in /pages/../index.htm, while an absolute
  // system path is merely a name the package does not hold.
  const RequestCase cases[] = {
      {"GET", "/index.htm", {}, 200, Body::kEntry, "index.htm"},
      {"GET", "/Pages/About.HTM", {}, 200, Body::kEntry, "pages/about.htm"},
      {"GET", "/pages\\about.htm", {}, 200, Body::kEntry, "pages/about.htm"},
      {"GET", "/PAGES%5cABOUT.htm", {}, 200, Body::kEntry, "pages/about.htm"},
      {"GET", "/my%20page.htm", {}, 200, Body::kEntry, "my page.htm"},
      {"GET", "/assets/SITE.css?v=2#top", {}, 200, Body::kEntry, "assets/site.css"},
      {"GET", "/empty.txt", {}, 200, Body::kEmpty, ""},
      {"GET", "/big.bin", {}, 200, Body::kEntry, "big.bin"},
      {"HEAD", "/index.htm", {}, 200, Body::kEmpty, ""},
      {"HEAD", "/big.bin", {}, 200, Body::kEmpty, ""},
      {"GET", "/index.htm", {{"If-None-Match", etag}}, 304, Body::kEmpty, ""},
      {"GET", "/index.htm", {{"If-None-Match", "\"x\", W/" + etag}}, 304, Body::kEmpty, ""},
      {"GET", "/index.htm", {{"If-None-Match", "\"other\""}}, 200, Body::kEntry, "index.htm"},
      {"GET", "/index.htm", {{"Range", "bytes=0-5"}}, 206, Body::kContains, "<html>"},
      {"GET", "/index.htm", {{"Range", "bytes=100000-"}}, 416, Body::kEmpty, ""},
      {"GET", "/index.htm", {{"Range", "bytes=0-1,4-5"}}, 200, Body::kEntry, "index.htm"},
      {"GET", "/nothing.htm", {{"Range", "bytes=0-5"}}, 404, Body::kContains, "/nothing.htm"},
      {"GET",
       "/pages/abuot.htm",
       {},
       404,
       Body::kContains,
       "<li><a href=\"/pages/about.htm\">pages\\about.htm</a></li>"},
      {"GET", "/%3Cb%3Ex%3C/b%3E.htm", {}, 404, Body::kContains, "&lt;b&gt;x&lt;/b&gt;.htm"},
      {"GET", "/etc/passwd", {}, 404, Body::kAny, ""},
      {"GET", "//etc/passwd", {}, 404, Body::kAny, ""},
      {"GET", "/C:/Windows/win.ini", {}, 404, Body::kAny, ""},
      {"GET", "/C:%5CWindows%5Cwin.ini", {}, 404, Body::kAny, ""},
      {"GET", "/../etc/passwd", {}, 400, Body::kContains, "segment"},
      {"GET", "/pages/../index.htm", {}, 400, Body::kAny, ""},
      {"GET", "/%2e%2e/%2e%2e/etc/passwd", {}, 400, Body::kAny, ""},
      {"GET", "/%5c..%5cwin.ini", {}, 400, Body::kAny, ""},
      {"GET", "/..\\..\\etc\\passwd", {}, 400, Body::kAny, ""},
      {"GET", "/index.htm%00.png", {}, 400, Body::kContains, "NUL"},
      {"GET", "/a%zz.htm", {}, 400, Body::kContains, "percent-escape"},
      {"GET", "/a%2", {}, 400, Body::kAny, ""},
      {"GET", too_long, {}, 400, Body::kContains, "longer than 4096"},
      {"POST", "/index.htm", {}, 405, Body::kAny, ""},
      {"PUT", "/index.htm", {}, 405, Body::kAny, ""},
      {"DELETE", "/index.htm", {}, 405, Body::kAny, ""},
      {"OPTIONS", "/index.htm", {}, 405, Body::kAny, ""},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target.substr(0, 80));
    // A Result can be moved but not copied, so the lambda builds it in one expression. OPTIONS is
    // what remains after the other tests: a new method in the table needs its own branch here, or
    // it would be sent as OPTIONS.
    httplib::Result result = [&] {
      if (c.method == "GET") return client.Get(c.target.c_str(), c.headers);
      if (c.method == "HEAD") return client.Head(c.target.c_str(), c.headers);
      if (c.method == "POST") {
        return client.Post(c.target.c_str(), c.headers, "a=1", "application/x-www-form-urlencoded");
      }
      if (c.method == "PUT") return client.Put(c.target.c_str(), c.headers, "a=1", "text/plain");
      if (c.method == "DELETE") return client.Delete(c.target.c_str(), c.headers);
      return client.Options(c.target.c_str(), c.headers);
    }();
    // Without an answer there is nothing to dereference below. This ends the whole test, so the
    // rows after the failing one are not tried.
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    switch (c.body) {
      case Body::kEntry:
        // Comparing inside EXPECT_TRUE keeps a mismatch in big.bin from printing 1.5 MiB twice.
        // The lookup inserts an empty string for an unknown key, so a misspelt name in the table
        // would be compared with an empty body.
        EXPECT_TRUE(result->body == files_[c.expected]) << result->body.substr(0, 200);
        break;
      case Body::kEmpty:
        EXPECT_EQ(result->body, "");
        break;
      case Body::kContains:
        EXPECT_NE(result->body.find(c.expected), std::string::npos) << result->body;
        break;
      case Body::kAny:
        break;
    }
    if (c.status == 405) {
      EXPECT_EQ(result->get_header_value("Allow"), "GET, HEAD");
    }
  }
  // The server is still up and answering after all of that.
  EXPECT_EQ(client.Get("/index.htm")->status, 200);
}

TEST_F(ServeTest, HeadersSayTypeLengthValidatorAndRange) {
  auto server = Start(dir_ / "site.vesk");
  httplib::Client client(server->host(), server->port());
  auto root = client.Get("/");
  ASSERT_TRUE(root);
  // The client does not follow redirects unless told to, so the 302 to the project's default topic
  // is visible here.
  EXPECT_EQ(root->status, 302);
  EXPECT_EQ(root->get_header_value("Location"), "/index.htm");

  const std::pair<std::string, std::string> types[] = {{"/index.htm", "text/html"},
                                                       {"/assets/site.css", "text/css"},
                                                       {"/big.bin", "application/octet-stream"},
                                                       {"/empty.txt", "text/plain"}};
  for (const auto& [path, type] : types) {
    // HEAD must announce the length that GET would send, so the size is checked against the source
    // file although no body comes.
    auto res = client.Head(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), type) << path;
    const std::string name = path.substr(1);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(files_[name].size()));
    EXPECT_EQ(res->get_header_value("ETag").front(), '"');
  }
  // A range deep in the entry that is inflated while it is sent.
  auto part = client.Get("/big.bin", {{"Range", "bytes=1000000-1000099"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of a range are included, so 1000000-1000099 is 100 bytes; the total after the slash
  // is the inflated size, not the stored one.
  EXPECT_EQ(part->get_header_value("Content-Range"),
            "bytes 1000000-1000099/" + std::to_string(files_["big.bin"].size()));
  EXPECT_TRUE(part->body == files_["big.bin"].substr(1000000, 100));
  // A range with no start counts from the end: -8 asks for the last 8 bytes, which are "</html>"
  // and the newline.
  auto tail = client.Get("/index.htm", {{"Range", "bytes=-8"}});
  EXPECT_EQ(tail->body, files_["index.htm"].substr(files_["index.htm"].size() - 8));
  // The 416 answer tells the client the real size, with a star where the range would stand.
  auto past = client.Get("/index.htm", {{"Range", "bytes=100000-"}});
  EXPECT_EQ(past->get_header_value("Content-Range"),
            "bytes */" + std::to_string(files_["index.htm"].size()));
}

TEST_F(ServeTest, RequestsNoClientLibraryWouldSend) {
  auto server = Start(dir_ / "site.vesk");
  const int port = server->port();
  using namespace std::string_literals;
  // A plain request first, so that the refusals below can be put down to what is odd in each of
  // them.
  EXPECT_EQ(RawStatus(port, "GET /index.htm HTTP/1.1\r\nHost: x\r\n\r\n"), 200);
  // The s suffix makes a std::string of the literal's full length. As a C string it would end at
  // the NUL, and only "GET /index" would be sent.
  EXPECT_EQ(RawStatus(port, "GET /index\0.htm HTTP/1.1\r\nHost: x\r\n\r\n"s), 400);
  EXPECT_EQ(RawStatus(port, "GET index.htm HTTP/1.1\r\nHost: x\r\n\r\n"), 400);
  EXPECT_EQ(RawStatus(port, "GET http://x/index.htm HTTP/1.1\r\nHost: x\r\n\r\n"), 400);
  // A second, higher limit: this target of 9001 characters gets 414, while the one of 4097 in the
  // table test gets 400 with a message.
  EXPECT_EQ(RawStatus(port, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"), 414);
  // A method the server does not know is a malformed request, 400; TRACE is known but not allowed,
  // so it gets 405 like POST.
  EXPECT_EQ(RawStatus(port, "BREW /index.htm HTTP/1.1\r\nHost: x\r\n\r\n"), 400);
  EXPECT_EQ(RawStatus(port, "TRACE /index.htm HTTP/1.1\r\nHost: x\r\n\r\n"), 405);
  EXPECT_EQ(RawStatus(port, "GET /index.htm HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n"),
            400);
}

TEST_F(ServeTest, PrintsItsAddressLogsEachRequestAndStopsCleanly) {
  auto server = Start(dir_ / "site.vesk");
  EXPECT_EQ(server->line(), "Serving " + (dir_ / "site.vesk") +
                                " at http://127.0.0.1:" + std::to_string(server->port()) + "/");
  httplib::Client client(server->host(), server->port());
  client.Get("/index.htm");
  client.Get("/nothing.htm");
  // Stop yields the exit status, so the process has ended before the log is read and both request
  // lines can be expected in it.
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = ReadAll(dir_ / "serve.err");
  // A log line goes method, target, status, bytes sent. The blank after the size keeps a longer
  // number with the same leading digits from matching.
  EXPECT_NE(log.find("GET /index.htm 200 " + std::to_string(files_["index.htm"].size()) + " "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("GET /nothing.htm 404 "), std::string::npos) << log;
}

TEST_F(ServeTest, ADamagedEntryGets500AndALineTheOthersStillServe) {
  std::string bytes = ReadAll(dir_ / "site.vesk");
  std::string err;
  auto package = reader::Package::Open(reader::MemoryBytes(bytes), &err);
  ASSERT_TRUE(package) << err;
  const reader::Entry* about = package->Find("pages\\about.htm");
  ASSERT_NE(about, nullptr);
  // The entry's place is taken from the index, so the damage falls in the middle of its stored
  // data and leaves header and index intact: the package still opens. XOR with a nonzero value
  // changes the byte whatever it was.
  bytes[about->offset + about->stored_size / 2] ^= 0x55;
  // big.bin is sent while it is inflated: its fault is found after the status went out.
  const reader::Entry* big = package->Find("big.bin");
  ASSERT_NE(big, nullptr);
  bytes[big->offset + big->stored_size / 2] ^= 0x55;
  dir_.Write("damaged.vesk", bytes);

  auto server = Start(dir_ / "damaged.vesk");
  httplib::Client client(server->host(), server->port());
  auto res = client.Get("/pages/about.htm");
  ASSERT_TRUE(res);
  // This entry is small enough to be read whole before the answer starts, so the fault can still
  // become a status. For big.bin below, the header has already gone out and cutting the body is
  // all that is left.
  EXPECT_EQ(res->status, 500);
  auto cut = client.Get("/big.bin");
  // The client may report a cut body as an error with no response or hand over what came; both
  // count, as long as the full file is not delivered.
  EXPECT_TRUE(!cut || cut->body != files_["big.bin"]) << "the damaged entry came whole";
  EXPECT_EQ(client.Get("/index.htm")->status, 200);
  // The stream's fault is found before its last bytes go out; its line is written at the
  // loop's next turn, maybe after the client saw the cut.
  const std::string big_fault = ": entry " + std::to_string(big->number) + " (big.bin): ";
  // Waits at most 100 times 50 ms, 5 seconds. Running out is not a failure here; the check of the
  // log after Stop reports it.
  for (int i = 0; i < 100 && server->Errors().find(big_fault) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = ReadAll(dir_ / "serve.err");
  EXPECT_NE(log.find("pages\\about.htm"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /pages/about.htm 500"), std::string::npos) << log;
  EXPECT_NE(log.find(big_fault), std::string::npos) << log;
}

// The data inflates soundly, and only the checksum after the last byte says otherwise: the
// client must still never get the whole body under a 200.
TEST_F(ServeTest, ALargeEntryWhoseChecksumIsWrongNeverArrivesWhole) {
  test::MadeEntry bad("big.bin", files_["big.bin"]);
  // Only the recorded checksum is replaced; the data stays a valid stream of the right length.
  bad.checksum = 0x12345678;
  const std::string sound = Repeat("sound ", 300000);  // 1.7 MiB, streamed too
  const test::MadePackage made =
      test::MakePackage({test::MadeEntry("index.htm", files_["index.htm"]), bad,
                         test::MadeEntry("sound.bin", sound)});
  dir_.Write("badsum.vesk", made.bytes);
  {
    std::string err;
    auto package = reader::Package::Open(reader::MemoryBytes(made.bytes), &err);
    ASSERT_TRUE(package) << err;
    const reader::Entry* big = package->Find("big.bin");
    // Makes sure that the case is the one meant: the package opens, the entry is compressed, and
    // reading it fails over the checksum. If it failed for another reason, the server checks below
    // could pass without testing the checksum at all.
    ASSERT_TRUE(big != nullptr && big->compressed == 1 && big->stored_size < big->size);
    std::string bytes;
    ASSERT_FALSE(package->ReadEntry(*big, &bytes, &err));
    ASSERT_NE(err.find("checksum"), std::string::npos) << err;
  }

  auto server = Start(dir_ / "badsum.vesk");
  const RawAnswer cut = RawGet(server->port(), "/big.bin");
  EXPECT_EQ(cut.status, 200);
  // The full length was promised in the header, so a shorter body is how the client can tell that
  // the answer is incomplete.
  EXPECT_EQ(cut.content_length, files_["big.bin"].size());
  EXPECT_LT(cut.body.size(), cut.content_length) << "the damaged entry came whole";
  // What did arrive must be the true start of the file, with no error text mixed into the body.
  EXPECT_TRUE(cut.body == files_["big.bin"].substr(0, cut.body.size()));
  // A client library sees an incomplete answer too.
  httplib::Client client(server->host(), server->port());
  auto res = client.Get("/big.bin");
  EXPECT_TRUE(!res || res->body.size() < files_["big.bin"].size());
  // A sound large entry still comes whole, and the server goes on answering.
  const RawAnswer whole = RawGet(server->port(), "/sound.bin");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_length, sound.size());
  EXPECT_TRUE(whole.body == sound) << whole.body.size() << " bytes";
  EXPECT_EQ(client.Get("/index.htm")->status, 200);

  const std::string fault = (dir_ / "badsum.vesk") + ": entry 1 (big.bin): checksum ";
  for (int i = 0; i < 100 && server->Errors().find(fault) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = ReadAll(dir_ / "serve.err");
  EXPECT_NE(log.find("vesk: " + fault), std::string::npos) << log;
  // The request's line says how many bytes went out: fewer than the entry's.
  const std::string line = "GET /big.bin 200 ";
  // big.bin was requested twice; find stops at the first of its lines, the raw request's. strtoull
  // then reads the number of bytes after "200 ".
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_LT(std::strtoull(log.c_str() + at + line.size(), nullptr, 10), files_["big.bin"].size())
      << log;
}

// The package's path replaced by what a read would wait on or never end: not taken, and the
// old package goes on being served as quickly as ever.
TEST_F(ServeTest, APackagePathThatBecomesAFifoOrADeviceIsNotTaken) {
  auto server = Start(dir_ / "site.vesk");
  httplib::Client client(server->host(), server->port());
  // Below the server's own timeouts: a loop blocked by the new file fails the request.
  client.set_connection_timeout(3, 0);
  client.set_read_timeout(3, 0);
  EXPECT_EQ(client.Get("/index.htm")->body, files_["index.htm"]);

  // Opening a FIFO that has no writer blocks by default, and reading /dev/zero never reaches an
  // end. Both are made under other names first, so that the rename swaps them in as one step.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir_ / "zero").c_str()), 0);
  for (const char* replacement : {"fifo", "zero"}) {
    SCOPED_TRACE(replacement);
    ASSERT_EQ(std::rename((dir_ / replacement).c_str(), (dir_ / "site.vesk").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the check interval
    // Spaced requests give the server several chances to look at the new file. The log check at
    // the end allows one line for each replacement, so a refusal must not be repeated at every
    // look.
    for (int i = 0; i < 3; ++i) {
      auto res = client.Get("/index.htm");
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->body, files_["index.htm"]);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    auto big = client.Get("/big.bin");
    ASSERT_TRUE(big) << httplib::to_string(big.error());
    EXPECT_TRUE(big->body == files_["big.bin"]);
  }
  // A good package put back is taken again.
  dir_.Write("site/index.htm", "<p>back</p>\n");
  // site.vesk is a link to /dev/zero by now, and compiling straight to it would write through the
  // link. The package is made beside it, and the rename replaces the link itself.
  Compile(dir_ / "next.vesk");
  ASSERT_EQ(std::rename((dir_ / "next.vesk").c_str(), (dir_ / "site.vesk").c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto back = client.Get("/index.htm");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->body, "<p>back</p>\n");
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = ReadAll(dir_ / "serve.err");
  // Once for each of the two files.
  EXPECT_EQ(Count(log, "vesk: " + (dir_ / "site.vesk") +
                           ": changed but not taken: read: not a regular file; still serving the "
                           "package read before\n"),
            2u)
      << log;
  EXPECT_NE(log.find("now serving the new package"), std::string::npos) << log;
}

TEST_F(ServeTest, TheNextRequestAfterARebuildSeesTheNewPackageButNotAnUnfinishedOne) {
  auto server = Start(dir_ / "site.vesk");
  httplib::Client client(server->host(), server->port());
  // Kept for a conditional request after the rebuild: with the old tag the answer must be 200 and
  // the new page, since a 304 would leave the client with the stale one.
  const auto old_etag = client.Get("/index.htm")->get_header_value("ETag");

  dir_.Write("site/index.htm", "<p>rebuilt</p>\n");
  Compile(dir_ / "site.vesk");  // vesker rewrites the file in place
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto rebuilt = client.Get("/index.htm", {{"If-None-Match", old_etag}});
  EXPECT_EQ(rebuilt->status, 200);
  EXPECT_EQ(rebuilt->body, "<p>rebuilt</p>\n");
  const std::string good = ReadAll(dir_ / "site.vesk");

  // The next build, caught before its end: the header still says unfinished.
  dir_.Write("site/index.htm", "<p>half written</p>\n");
  Compile(dir_ / "next.vesk");
  std::string unfinished = ReadAll(dir_ / "next.vesk");
  // Going by ReadHeader, four 32-bit fields fill the first 16 bytes and the 64-bit index offset
  // the next 8. With these zeroed, an otherwise complete package counts as unfinished.
  for (size_t i = 16; i < 24; ++i) unfinished[i] = 0;  // indexOffset
  {
    // The inner block closes the stream, so all the bytes are in the file before the wait begins.
    std::ofstream out(dir_ / "site.vesk", std::ios::binary | std::ios::trunc);
    out << unfinished;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Asked twice, so that a package refused at the first look is not taken over at the next request
  // either.
  EXPECT_EQ(client.Get("/index.htm")->body, "<p>rebuilt</p>\n");
  EXPECT_EQ(client.Get("/index.htm")->body, "<p>rebuilt</p>\n");
  EXPECT_EQ(server->Stop(), 0);
  const std::string log = ReadAll(dir_ / "serve.err");
  EXPECT_NE(log.find("now serving the new package"), std::string::npos) << log;
  EXPECT_NE(log.find("not taken: the package is unfinished"), std::string::npos) << log;
}

TEST_F(ServeTest, TheLaunchersFormServesTheCopyOnAFreePortAndOpensTheBrowser) {
  // A stand-in for xdg-open that records the address it is given.
  dir_.Write("bin/xdg-open", "#!/bin/sh\necho \"$1\" > \"" + (dir_ / "opened") + "\"\n");
  chmod((dir_ / "bin/xdg-open").c_str(), 0755);
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::string path = getenv("PATH");
  // The server inherits the environment it is started with, so the folder with the script must
  // lead PATH before the process is made. The old value is put back right after, as the setting is
  // shared by the whole test program.
  setenv("PATH", (dir_.path() + "/bin:" + path).c_str(), 1);
  // No "serve" and no port: the prefix in front of the path selects this form, and the second
  // argument must not disturb it.
  ServeProcess server({"//vesk:" + (dir_ / "site.vesk"), "-tail /ignored"}, dir_ / "serve.err");
  setenv("PATH", path.c_str(), 1);
  ASSERT_GT(server.port(), 0) << server.line();
  std::string opened;
  // The browser command runs on its own time, so its file may be missing or still empty at first;
  // the loop gives it up to 5 seconds.
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    opened = ReadAll(dir_ / "opened");
  }
  EXPECT_EQ(opened, "http://127.0.0.1:" + std::to_string(server.port()) + "/\n");
  httplib::Client client("127.0.0.1", server.port());
  // The root only redirects to the default topic, so the page itself arrives only if redirects are
  // followed.
  client.set_follow_location(true);
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, files_["index.htm"]);
}

TEST(ServeCommandLine, RefusesWhatItCannotServe) {
  TempDir dir;
  dir.Write("not.vesk", "plain text, no package");
  // Every refusal ends with status 2, a message on the error output and nothing on the standard
  // one. a.vesk does not exist in these rows, yet the message has to name the faulty option; 70000
  // is above 65535, the highest port.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"serve"}, 2, "PACKAGE is required"},
      {{"serve", "a.vesk", "--port", "70000"}, 2, "--port"},
      {{"serve", "a.vesk", "--port", "x"}, 2, "--port"},
      {{"serve", "a.vesk", "--bogus"}, 2, "--bogus"},
      {{"serve", dir / "missing.vesk"}, 2, "vesk: " + (dir / "missing.vesk") + ": "},
      {{"serve", dir / "not.vesk"}, 2, "vesk: " + (dir / "not.vesk") + ": "},
  };
  for (const auto& c : cases) {
    const RunResult run = RunProgram(VESK_PATH, c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back();
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// What a read would wait on or never end is refused at once, as any file that is no package.
TEST(ServeCommandLine, RefusesAFifoOrADeviceAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero").c_str()), 0);
  for (const std::string& path : {std::string("/dev/zero"), dir / "fifo", dir / "zero"}) {
    // Under timeout(1): a server that hung would end with 124, not hang the test.
    const RunResult run =
        RunProgram("/usr/bin/timeout", {"10", VESK_PATH, "serve", path, "--port", "0"});
    // timeout passes on the exit status of the program it ran, so this 2 is the server's own.
    EXPECT_EQ(run.status, 2) << path;
    EXPECT_EQ(run.err, "vesk: " + path + ": read: not a regular file\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ServeTest, APortInUseIsAFault) {
  auto first = Start(dir_ / "site.vesk");
  const RunResult second =
      RunProgram(VESK_PATH, {"serve", dir_ / "site.vesk", "--port", std::to_string(first->port())});
  // The package is sound and the command line valid, so only listening fails; that gives status 1,
  // where a refused argument or package gives 2. The first server holds the port until the test
  // ends.
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(first->port())),
            std::string::npos)
      << second.err;
}

}  // namespace
}  // namespace vesk::test
