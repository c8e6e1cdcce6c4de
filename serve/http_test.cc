// Content types, validators and ranges.
#include <gtest/gtest.h>

#include "serve/http_content_type.h"
#include "serve/http_etag.h"
#include "serve/http_response.h"

namespace vesk::serve {
namespace {

// The dot must belong to the last path part, after either separator, so dir.htm\file gets the
// default type. The extension must match whole: htmx is not htm, and the empty one of "a." is
// unknown.
TEST(ContentTypeFor, FromTheExtensionInAnyCaseWithoutCharset) {
  const std::pair<std::string, std::string> cases[] = {
      {"index.htm", "text/html"},
      {"PAGES\\INDEX.HTML", "text/html"},
      {"a.css", "text/css"},
      {"a.js", "text/javascript"},
      {"a.json", "application/json"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"a.txt", "text/plain"},
      {"a.xml", "text/xml"},
      {"a.pdf", "application/pdf"},
      {"a.wasm", "application/wasm"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"dir.htm\\file", "application/octet-stream"},
      {"dir.htm/file", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"a.htmx", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(ContentTypeFor(name), type) << name;
}

// Compares whole header texts, which pins the order too: status line, added fields, Connection,
// Content-Length, blank line.
TEST(ResponseHeader, StatusFieldsConnectionAndLengthAsOnTheWire) {
  ResponseHeader res;
  res.Reset(1);
  res.Add("ETag", "\"1-2\"");
  res.SetContentLength(1532);
  EXPECT_EQ(res.Write(), "HTTP/1.1 200 OK\r\nETag: \"1-2\"\r\nContent-Length: 1532\r\n\r\n");
  // The same object goes on to a second answer; the ETag and the length of the first must not show
  // in it.
  res.Reset(1);
  res.SetStatus(304);  // no length: none is said
  res.SetKeepAlive(false);
  EXPECT_EQ(res.Write(), "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
  // HTTP/1.0 closes unless told otherwise; a new answer starts from nothing.
  res.Reset(0);
  res.SetStatus(404);
  res.Add("Content-Type", "text/html");
  // A length that was set to zero is written, unlike one that was never set.
  res.SetContentLength(0);
  EXPECT_EQ(res.Write(),
            "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nConnection: keep-alive\r\n"
            "Content-Length: 0\r\n\r\n");
  // Without another Reset the status and the length stay, and only the added field goes.
  res.SetKeepAlive(false);
  res.ClearFields();
  EXPECT_EQ(res.Write(), "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

// The checksum is expected in hexadecimal, the place and the size in decimal: 0x1a2b3c4d gives
// 1a2b3c4d and 1532 stays 1532.
TEST(EntryETag, ChangesWithPlaceChecksumSizeAndPackage) {
  reader::Entry entry;
  entry.number = 3;
  entry.checksum = 0x1a2b3c4d;
  entry.size = 1532;
  const std::string tag = EntryETag(entry, "p1");
  EXPECT_EQ(tag, "\"3-1a2b3c4d-1532-p1\"");
  EXPECT_NE(EntryETag(entry, "p2"), tag);
  // The unary plus turns each lambda into a plain function pointer, which gives the braced list
  // the one element type it needs.
  for (auto change :
       {+[](reader::Entry& e) { e.checksum ^= 1; }, +[](reader::Entry& e) { e.number += 1; },
        +[](reader::Entry& e) { e.size += 1; }}) {
    reader::Entry other = entry;
    change(other);
    EXPECT_NE(EntryETag(other, "p1"), tag);
  }
}

// A tag must match whole, quotes included: the bare text and the tag without its closing quote
// both fail. Blanks around the commas and a weak prefix make no difference, and an empty header
// matches nothing.
TEST(IfNoneMatchMatches, ListsWeakTagsAndStar) {
  const std::string tag = "\"3-1a2b3c4d-1532\"";
  const std::pair<std::string, bool> cases[] = {
      {tag, true},
      {"*", true},
      {"W/" + tag, true},
      {"\"x\", " + tag, true},
      {"\"x\" ,\t" + tag + " , \"y\"", true},
      {"\"x\"", false},
      {"3-1a2b3c4d-1532", false},
      {"", false},
      {tag.substr(0, tag.size() - 1), false},
  };
  for (const auto& [header, matches] : cases) {
    EXPECT_EQ(IfNoneMatchMatches(header, tag), matches) << header;
  }
}

// One malformed item empties the whole result: "bytes=0-1,x" gives no ranges, not the first alone.
// A trailing comma is tolerated, and the unit must be in lower case. 9223372036854775807 is the
// largest int64_t, so a bound one higher makes the header count as none.
TEST(ParseRanges, ByteRangeSetsAndNothingElse) {
  using Ranges = std::vector<std::pair<int64_t, int64_t>>;
  const std::pair<std::string, Ranges> cases[] = {
      {"bytes=0-5", {{0, 5}}},
      {"bytes=100000-", {{100000, -1}}},
      {"bytes=-8", {{-1, 8}}},
      {"bytes=0-1,4-5", {{0, 1}, {4, 5}}},
      {" bytes=0-1 , -3 ,", {{0, 1}, {-1, 3}}},
      {"bytes=9223372036854775807-", {{9223372036854775807, -1}}},
      {"bytes=9223372036854775808-", {}},  // does not fit
      {"bytes=-", {}},
      {"bytes=5", {}},
      {"bytes=a-5", {}},
      {"bytes=0-5x", {}},
      {"bytes=--5", {}},
      {"bytes=0-1,x", {}},
      {"items=0-5", {}},
      {"Bytes=0-5", {}},
      {"", {}},
  };
  for (const auto& [header, ranges] : cases) EXPECT_EQ(ParseRanges(header), ranges) << header;
}

// With size 100, (90, 200) is cut to 90..99, and the suffix (-1, 10) starts at 100 - 10 = 90. A
// suffix longer than the entry, (-1, 500), gives 0..99 and is still a part. The reversed (5, 2) is
// ignored and gives the whole entry, while an empty entry can satisfy no range.
TEST(ResolveRange, OneSatisfiableRangeIsAPartOthersTheWholeOrNothing) {
  struct Case {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    uint64_t size;
    RangeAnswer answer;
    uint64_t first, last;
  };
  const Case cases[] = {
      {{}, 100, RangeAnswer::kWhole, 0, 0},
      {{{0, 9}}, 100, RangeAnswer::kPart, 0, 9},
      {{{10, -1}}, 100, RangeAnswer::kPart, 10, 99},
      {{{90, 200}}, 100, RangeAnswer::kPart, 90, 99},
      {{{-1, 10}}, 100, RangeAnswer::kPart, 90, 99},
      {{{-1, 500}}, 100, RangeAnswer::kPart, 0, 99},
      {{{99, 99}}, 100, RangeAnswer::kPart, 99, 99},
      {{{100, -1}}, 100, RangeAnswer::kUnsatisfiable, 0, 0},
      {{{100, 200}}, 100, RangeAnswer::kUnsatisfiable, 0, 0},
      {{{-1, 0}}, 100, RangeAnswer::kUnsatisfiable, 0, 0},
      {{{0, -1}}, 0, RangeAnswer::kUnsatisfiable, 0, 0},
      {{{-1, 5}}, 0, RangeAnswer::kUnsatisfiable, 0, 0},
      {{{5, 2}}, 100, RangeAnswer::kWhole, 0, 0},
      {{{0, 1}, {5, 6}}, 100, RangeAnswer::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t first = 0, last = 0;
    const RangeAnswer answer = ResolveRange(c.ranges, c.size, &first, &last);
    EXPECT_EQ(answer, c.answer) << c.ranges.size() << " ranges of " << c.size;
    // The bounds are compared only for a part, so the zeros in the other cases claim nothing about
    // them.
    if (answer == RangeAnswer::kPart) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    }
  }
}

}  // namespace
}  // namespace vesk::serve
