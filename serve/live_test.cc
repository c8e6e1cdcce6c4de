// Live reload's pieces that need no server: where the script goes, which entries a rebuild
// changed, and what the event stream says.
#include "serve/live.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "tests/vesk/package_maker.h"

namespace vesk::serve {
namespace {

// A string rather than the string_view itself, because the expected texts below are joined with +,
// which a string literal and a string_view do not offer.
const std::string kTag(kLiveScriptTag);

// The table fixes what counts as a closing tag. In "</bodyguard>" the name runs on past "</body",
// so the script goes to the end; "</bOdY >" and a "</body" cut off by the end of the text both
// count. The last match wins, so the one inside the HTML comment is passed over for the real one
// after it.
TEST(LiveScript, GoesBeforeTheLastClosingBodyTagOrAtTheEnd) {
  const struct {
    std::string html;
    std::string expected;
  } cases[] = {
      {"<html><body>x</body></html>", "<html><body>x" + kTag + "</body></html>"},
      {"<HTML><BODY>x</BODY></HTML>\n", "<HTML><BODY>x" + kTag + "</BODY></HTML>\n"},
      {"<body>a</Body><!-- </body> -->b</bOdY >",
       "<body>a</Body><!-- </body> -->b" + kTag + "</bOdY >"},
      {"<p>no body at all</p>", "<p>no body at all</p>" + kTag},
      {"<p>x</bodyguard>", "<p>x</bodyguard>" + kTag},
      {"<p>cut short</body", "<p>cut short" + kTag + "</body"},
      {"</body>", kTag + "</body>"},
      {"", kTag},
  };
  for (const auto& c : cases) {
    // The input is streamed into the message, since a failure inside a loop would not otherwise
    // tell which row it belongs to.
    EXPECT_EQ(InjectLiveScript(c.html), c.expected) << c.html;
  }
}

// A name is reserved only when it starts with the whole folder name and its separator: "__vesk"
// lacks the separator, "__veskx/events" has another letter there, and "a/__vesk/events" has the
// folder further in.
TEST(LiveScript, ReservesItsFolderInAnyCaseAndEitherSeparator) {
  const struct {
    std::string name;
    bool reserved;
    bool events;
  } cases[] = {
      {"__vesk/events", true, true},     {"__VESK\\Events", true, true},
      {"__vesk/live.js", true, false},   {"__vesk/other", true, false},
      {"__vesk", false, false},          {"__veskx/events", false, false},
      {"a/__vesk/events", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLiveName(c.name), c.reserved) << c.name;
    EXPECT_EQ(IsLiveNamed(c.name, kLiveEventsName), c.events) << c.name;
  }
  // The mark goes inside the closing quote, so the result is still one quoted validator.
  EXPECT_EQ(LiveETag("\"3-1a2b-17-tag\""), "\"3-1a2b-17-tag-live\"");
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// EXPECT rather than ASSERT, because ASSERT returns without a value and this function must return
// one. A package that failed to open therefore reaches the caller as null, to be checked before
// use.
std::unique_ptr<reader::Package> Open(const std::vector<test::MadeEntry>& entries) {
  std::string err;
  auto package = reader::Package::Open(reader::MemoryBytes(test::MakePackage(entries).bytes), &err);
  EXPECT_TRUE(package && package->state() == reader::State::kComplete) << err;
  return package;
}

TEST(ChangedEntries, NameWhatAPageCouldSeeDifferently) {
  using test::MadeEntry;
  // 20 times 12 bytes is 240, the same as other_page, so size alone cannot tell the two apart.
  const std::string page = Repeat("<p>page</p>\n", 20);
  const std::string other_page = Repeat("<p>PAGE</p>\n", 20);  // same size, compressed
  const MadeEntry index("index.htm", page);
  const MadeEntry css("assets\\site.css", Repeat("b{}", 20));
  // Eight bytes, like the "PNG-AAAB" that replaces it below: with equal sizes and both checksums
  // 0, only comparing the bytes shows the change.
  const MadeEntry logo("logo.png", "PNG-AAAA", false);  // stored: checksum 0
  const struct {
    std::string what;
    std::vector<MadeEntry> before;
    std::vector<MadeEntry> after;
    std::vector<std::string> changed;
  } cases[] = {
      {"unchanged", {index, css, logo}, {index, css, logo}, {}},
      {"added", {index, logo}, {index, css, logo}, {"assets\\site.css"}},
      {"removed", {index, css, logo}, {index, logo}, {"assets\\site.css"}},
      {"compressed, same size",
       {index, css},
       {MadeEntry("index.htm", other_page), css},
       {"index.htm"}},
      {"stored, same size",
       {index, logo},
       {index, MadeEntry("logo.png", "PNG-AAAB", false)},
       {"logo.png"}},
      {"stored, moved by the entry before it",
       {index, logo},
       {MadeEntry("index.htm", page + "<p>more</p>"), logo},
       {"index.htm"}},
      {"compressed then stored", {index}, {MadeEntry("index.htm", page, false)}, {"index.htm"}},
      {"renamed in case and separator only",
       {MadeEntry("Assets/Site.CSS", Repeat("b{}", 20)), logo},
       {css, logo},
       {}},
      {"a shadowed duplicate is never served",
       {index, logo},
       {index, logo, MadeEntry("LOGO.png", "other", false)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = Open(c.before);
    const auto after = Open(c.after);
    // Both are dereferenced on the next line, so a null one must end the test here.
    ASSERT_TRUE(before && after);
    // Where an entry lies in the package must not count: when index.htm grows, logo.png after it
    // moves but is not named.
    EXPECT_EQ(ChangedEntries(before.get(), *after), c.changed);
  }
  const auto first = Open({index, css});
  EXPECT_EQ(ChangedEntries(nullptr, *first),
            (std::vector<std::string>{"index.htm", "assets\\site.css"}));
}

TEST(LiveChannel, TellsEachPageTheStateFirstAndThenEachBuild) {
  LiveChannel channel("run-1");
  std::vector<std::string> heard;
  std::string first;
  // The listener runs on the publishing thread, which here is the test's own, so heard is filled
  // by the time Failed or Built returns and needs no lock.
  const uint64_t id = channel.Subscribe(
      [&heard](std::shared_ptr<const std::string> text) { heard.push_back(*text); }, &first);
  EXPECT_EQ(first,
            "retry: 1000\n\nevent: hello\ndata: {\"server\":\"run-1\",\"build\":0,\"failed\":false,"
            "\"failures\":[],\"line\":\"\"}\n\n");

  channel.Failed({"Error: failed to open file [pages\\a \"b\".htm].", "line\ttwo"},
                 "pages\\a \"b\".htm");
  // One text serves two checks, as the failed event and a later page's hello carry the same state.
  const std::string failed_state =
      "{\"server\":\"run-1\",\"build\":1,\"failed\":true,\"failures\":[\"Error: failed to open "
      "file [pages\\\\a \\\"b\\\".htm].\",\"line\\u0009two\"],\"line\":\"pages\\\\a "
      "\\\"b\\\".htm\"}";
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], "event: failed\ndata: " + failed_state + "\n\n");
  // A page opened now shows the failure at once.
  std::string later;
  const uint64_t other = channel.Subscribe([](std::shared_ptr<const std::string>) {}, &later);
  EXPECT_EQ(later, "retry: 1000\n\nevent: hello\ndata: " + failed_state + "\n\n");
  EXPECT_TRUE(channel.failed());
  EXPECT_EQ(channel.failed_line(), "pages\\a \"b\".htm");

  // Names go out as URL paths from the root, which a page can compare with what it loaded:
  // "pages\About Us.htm" becomes "/pages/About%20Us.htm".
  channel.Built({"pages\\About Us.htm", "site.css"});
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1],
            "event: built\ndata: {\"build\":2,\"changed\":[\"/pages/About%20Us.htm\","
            "\"/site.css\"]}\n\n");
  EXPECT_FALSE(channel.failed());
  EXPECT_EQ(channel.subscribers(), 2u);
  channel.Unsubscribe(id);
  channel.Unsubscribe(other);
  // Publishing with no listeners left is allowed, and heard stays at two events.
  channel.Built({});
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(channel.subscribers(), 0u);
}

// A page that heard an entry is changing asks for it again at once; the request waits until
// the build is told (served or failed) or ends untold.
TEST(LiveChannel, HoldsRequestsForChangingEntriesUntilTheBuildIsTold) {
  const std::vector<std::pair<const char*, std::function<void(LiveChannel&)>>> endings = {
      {"built", [](LiveChannel& c) { c.Built({"pages\\About Us.htm"}); }},
      {"failed",
       [](LiveChannel& c) { c.Failed({"Error: failed to open file [a.htm]."}, "a.htm"); }},
      {"untold", [](LiveChannel& c) { c.Settle(); }},
  };
  for (const auto& [what, end] : endings) {
    SCOPED_TRACE(what);
    // Each ending gets a new channel, so build numbers start from 0 again.
    LiveChannel channel("run-1");
    std::vector<std::string> heard;
    std::string first;
    channel.Subscribe([&heard](std::shared_ptr<const std::string> text) { heard.push_back(*text); },
                      &first);
    int resumed = 0;
    // Hold takes a std::function, so each call gets its own copy; the copies share one counter
    // through the captured reference.
    const auto resume = [&resumed] { ++resumed; };
    EXPECT_FALSE(channel.changing());
    // False means nothing was kept: the caller answers the request itself and resume is not called
    // for it.
    EXPECT_FALSE(channel.Hold("pages/About Us.htm", resume));

    channel.Changing({"pages\\About Us.htm", "site.css"});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0],
              "event: changing\ndata: {\"build\":1,\"changed\":[\"/pages/About%20Us.htm\","
              "\"/site.css\"]}\n\n");
    EXPECT_TRUE(channel.changing());
    EXPECT_TRUE(channel.Hold("PAGES/about us.htm", resume));  // as the reader matches names
    EXPECT_TRUE(channel.Hold("site.css", resume));
    // The whole name has to match; sharing the start "pages/About" is not enough.
    EXPECT_FALSE(channel.Hold("pages/About.htm", resume));
    std::string later;  // the build it precedes is not counted yet
    channel.Subscribe([](std::shared_ptr<const std::string>) {}, &later);
    EXPECT_NE(later.find("\"build\":0,"), std::string::npos) << later;
    EXPECT_EQ(resumed, 0);

    end(channel);
    // Two, for the two holds accepted; the two refused ones add nothing. The calls are made inside
    // end, on this thread, so the count can be read at once.
    EXPECT_EQ(resumed, 2);
    EXPECT_FALSE(channel.changing());
    EXPECT_FALSE(channel.Hold("site.css", resume));
    // The holds were taken out when they were resumed, so ending again calls none of them a second
    // time.
    channel.Settle();
    EXPECT_EQ(resumed, 2);
  }
}

}  // namespace
}  // namespace vesk::serve
