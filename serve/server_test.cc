// The preview server in this process, where a test can see what it counts: a request for an
// entry that a build is changing waits for the build, and the server is quiet only once every
// request read has its answer, whether its client stayed or went.
#include "serve/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "serve/system.h"
#include "tests/serve/loopback.h"
#include "tests/temp_dir.h"
#include "tests/vesk/package_maker.h"

namespace vesk::serve {
namespace {

// Polls `done` for at most 10 seconds.
template <typename Done>
bool Eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Sends a request and closes the connection at once, without reading the answer.
void AskAndGo(int port, const std::string& target) {
  const int sock = test::SendOnLoopback(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_GE(sock, 0);
  close(sock);
}

TEST(PreviewServer, HoldsAChangingEntryUntilTheBuildAndIsQuietOnceAllIsAnswered) {
  test::TempDir dir;
  const std::string path = dir / "site.vesk";
  dir.Write("site.vesk",
            test::MakePackage({{"index.htm", "<p>old</p>"}, {"other.htm", "<p>other</p>"}}).bytes);
  PackageHolder holder(
      path, &RealSystem(), [](const std::string&) {}, PackageHolder::kNoStampChecks);
  std::string err;
  ASSERT_TRUE(holder.Load(&err)) << err;
  LiveChannel live("run-1");
  std::FILE* log = std::tmpfile();
  ServerLimits limits;
  limits.keep_alive_timeout_s = 60;  // an idle connection is not what ends a count
  PreviewServer server(&holder, log, limits, &live);
  ASSERT_TRUE(server.Bind("127.0.0.1", 0, &err)) << err;
  std::thread serving([&server] { server.Run(); });
  EXPECT_TRUE(server.Quiet(0));

  live.Changing({"INDEX.htm"});
  std::string held_answer;
  std::thread asking([&] {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(10, 0);
    const auto res = client.Get("/index.htm");
    held_answer = res ? res->body : "(no answer)";
  });
  EXPECT_TRUE(Eventually([&] { return !server.Quiet(0); })) << "the request never came";
  AskAndGo(server.port(), "/index.htm");  // held too, its client gone meanwhile
  httplib::Client other("127.0.0.1", server.port());
  other.set_keep_alive(true);                // its connection stays open between its requests
  const auto res = other.Get("/other.htm");  // not changing: answered at once
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "<p>other</p>" + std::string(kLiveScriptTag));
  EXPECT_FALSE(server.Quiet(0));

  dir.Write("site.vesk",
            test::MakePackage({{"index.htm", "<p>new</p>"}, {"other.htm", "<p>other</p>"}}).bytes);
  ASSERT_TRUE(holder.TakeNow(&err)) << err;
  live.Built({"index.htm"});
  asking.join();
  EXPECT_EQ(held_answer, "<p>new</p>" + std::string(kLiveScriptTag));
  const auto again = other.Get("/index.htm");  // no longer held
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "<p>new</p>" + std::string(kLiveScriptTag));
  EXPECT_TRUE(Eventually([&] { return server.Quiet(0); })) << "a request counted for ever";

  server.Stop();
  serving.join();
  std::fclose(log);
}

}  // namespace
}  // namespace vesk::serve
