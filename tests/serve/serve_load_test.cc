// A bounded load: 50 clients on loopback for a few seconds against the real `vesk serve`.
// Checks that no request fails and that the server's memory stays flat; speed is measured by
// bench/serve.sh, never here.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/run_program.h"
#include "tests/serve/serve_process.h"
#include "tests/temp_dir.h"

namespace vesk::test {
namespace {

// Puts a steady mixed load on one server process and checks its answers and its resident memory.
// Each client thread has its own connection and walks the request list in a circle, while the main
// thread samples memory. The threads share a start time and the counters, and stop when the time
// is up or at the request cap. They are joined before the last reading and the server's stop, so
// no request is cut off by the shutdown.
constexpr int kClients = 50;
constexpr auto kDuration = std::chrono::seconds(8);
constexpr int kMaxRequestsPerClient = 200000;  // a bound on the count, whatever the speed
#if defined(__SANITIZE_ADDRESS__)
// Memory is still read and printed in this build; only the limit is not applied.
constexpr bool kMeasureMemory = false;  // AddressSanitizer's quarantine grows by design
#else
constexpr bool kMeasureMemory = true;
#endif

struct Ask {
  const char* path;
  const char* range;  // nullptr: none
  int status;
};

// The range covers 1000 bytes, the size the client loop expects, so another range row must keep to
// that length.
constexpr Ask kMix[] = {
    {"/index.htm", nullptr, 200},
    {"/Pages/About.htm", nullptr, 200},
    {"/assets/site.css", nullptr, 200},
    {"/big.bin", "bytes=100000-100999", 206},
    {"/nothing.htm", nullptr, 404},
    {"/%2e%2e/x", nullptr, 400},
    {"/", nullptr, 302},
};

TEST(ServeLoad, FiftyClientsGetEveryAnswerRightAndMemoryStaysFlat) {
  TempDir dir;
  dir.Write("site/index.htm", "<html><title>Home</title><body>home</body></html>\n");
  std::string about;
  for (int i = 0; i < 50; ++i) about += "<p>About the ferry, line " + std::to_string(i) + "</p>\n";
  dir.Write("site/pages/about.htm", about);
  dir.Write("site/assets/site.css", "body { color: #123; }\n");
  std::string big(2 << 20, 'x');
  // Every seventh byte becomes a letter ('a', then 'h' at 7, 'o' at 14), so the file is not one
  // long run of x.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  dir.Write("site/big.bin", big);
  dir.Write("site/site.hhp",
            "[OPTIONS]\nDefault topic=index.htm\n[FILES]\nindex.htm\npages\\about.htm\n"
            "assets\\site.css\nbig.bin\n");
  ASSERT_EQ(RunProgram(VESKER_PATH, {dir / "site/site.hhp", dir / "site.vesk"}).status, 0);
  // The log goes to a file: one line per request.
  ServeProcess server({"serve", dir / "site.vesk", "--port", "0"}, dir / "serve.err");
  ASSERT_GT(server.port(), 0) << server.line();

  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> warm{false};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // c is copied because the loop changes it while the threads run.
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", server.port());
      client.set_keep_alive(true);
      client.set_read_timeout(10, 0);
      for (int i = 0; i < kMaxRequestsPerClient; ++i) {
        if (std::chrono::steady_clock::now() - start > kDuration) break;
        // Starting at its own number spreads the clients over the list: client 3 begins with
        // big.bin and is back at the first row when i is 4.
        const Ask& ask = kMix[(c + i) % std::size(kMix)];
        httplib::Headers headers;
        if (ask.range) headers.emplace("Range", ask.range);
        auto res = client.Get(ask.path, headers);
        if (!res || res->status != ask.status || (ask.range && res->body.size() != 1000)) {
          ++failed;
        }
        // Failed requests count here too.
        ++done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The baseline, taken after two seconds so that start-up growth does not count.
  const long warm_kib = server.ResidentKiB();
  long peak_kib = warm_kib;
  while (std::chrono::steady_clock::now() - start < kDuration) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    peak_kib = std::max(peak_kib, server.ResidentKiB());
  }
  for (std::thread& client : clients) client.join();
  const long end_kib = server.ResidentKiB();
  EXPECT_EQ(server.Stop(), 0);

  EXPECT_EQ(failed.load(), 0) << "of " << done.load();
  // Guards against passing with hardly any requests made.
  EXPECT_GT(done.load(), kClients * 10);
  std::printf(
      "%ld requests by %d clients; resident %ld KiB after 2 s, %ld KiB at most, %ld KiB "
      "at the end\n",
      done.load(), kClients, warm_kib, peak_kib, end_kib);
  if (kMeasureMemory) {
    EXPECT_LT(peak_kib - warm_kib, 16 * 1024) << "memory grew under a steady load";
  }
}

}  // namespace
}  // namespace vesk::test
