/*
 * Checks how range headers, HTTP dates and file extensions are parsed, then how serveContent turns
 * them into a complete answer. The parsing tests call free functions on plain strings. The fixture
 * tests put headers on a Request, run it through serveContent with fixed content, and read status,
 * body and headers back from the Response. Nothing touches a socket or a file, and the table loops
 * trace each row so that a failure names its case.
 */
#include "http/file_answer.h"

#include <gtest/gtest.h>

namespace tvn {
namespace {

using http::ByteRange;
using http::RangeRequest;
using Kind = RangeRequest::Kind;

// A ByteRange holds a start and a length, while the header gives two inclusive positions:
// bytes=0-99 is 100 bytes, so {0, 100}, and bytes=-10 of 1000 starts at 1000 - 10 = 990.
// Malformed, unsatisfiable and multiple ranges come back alike as nullopt; parseRanges is the call
// that tells them apart.
TEST(ParseRange, SingleRange) {
  struct Case {
    const char* header;
    std::optional<ByteRange> want;
  };
  const Case cases[] = {
      {"bytes=0-99", ByteRange{0, 100}},
      {"bytes=-10", ByteRange{990, 10}},                        // suffix
      {"bytes=-5000", ByteRange{0, 1000}},                      // suffix longer than the file
      {"bytes=900-5000", ByteRange{900, 100}},                  // end clamped to the size
      {"bytes=900-", ByteRange{900, 100}},                      // open end
      {"bytes=999-999", ByteRange{999, 1}},                     // the last byte
      {"Bytes=0-0", ByteRange{0, 1}},                           // the unit ignores case
      {"bytes=0-99999999999999999999999", ByteRange{0, 1000}},  // huge end is "to the end"
      {"bytes=5-2", std::nullopt},                              // reversed
      {"bytes=1000-1001", std::nullopt},                        // starts past the end
      {"bytes=0-1,5-6", std::nullopt},                          // two ranges
      {"items=0-1", std::nullopt},
      {"bytes=abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(http::parseRange(c.header, 1000), c.want);
  }
}

// The kind separates three outcomes. A well-formed set with at least one range inside the file is
// partial and keeps just those ranges; a well-formed set with none inside is unsatisfiable; a
// malformed header is whole, as if no range had been asked for. With size 10, -2 becomes {8, 2},
// since 10 - 2 = 8.
TEST(ParseRange, RangeSets) {
  struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::vector<ByteRange> ranges;
  };
  const Case cases[] = {
      {"bytes=0-1, 5-6,-2", 10, Kind::partial, {{0, 2}, {5, 2}, {8, 2}}},
      {"bytes=0-1,,20-30", 10, Kind::partial, {{0, 2}}},  // empty elements and one past the end
      {"bytes=20-30,40-", 10, Kind::unsatisfiable, {}},
      {"bytes=-0", 10, Kind::unsatisfiable, {}},
      {"bytes=0-", 0, Kind::unsatisfiable, {}},  // an empty file has no bytes to give
      {"bytes=-3", 0, Kind::unsatisfiable, {}},
      {"bytes=0-1,x", 10, Kind::whole, {}},  // one malformed spec spoils the set
      {"bytes=", 10, Kind::whole, {}},
      {"bytes=1", 10, Kind::whole, {}},
      {"bytes=--1", 10, Kind::whole, {}},
      {"bytes=+1-2", 10, Kind::whole, {}},
      {"", 10, Kind::whole, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    RangeRequest got = http::parseRanges(c.header, c.size);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.ranges, c.ranges);
  }
}

// One instant must come out of all three date forms HTTP accepts, including the one with a
// two-digit year, where 94 has to mean 1994. Output uses the first form alone.
TEST(HTTPDate, ThreeFormsIn) {
  auto want = std::chrono::system_clock::from_time_t(784111777);  // 1994-11-06 08:49:37 UTC
  EXPECT_EQ(http::formatHTTPDate(want), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(http::parseHTTPDate(text), want);
  }
  // A missing zone, an unknown month or an hour of 25 yields nullopt rather than a nearby time.
  for (const char* text : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 25:49:37 GMT", "yesterday"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(http::parseHTTPDate(text), std::nullopt);
  }
}

// Extensions match in any case, and only a dot in the last path segment counts: dir.js/README has
// no extension, so it falls back to the generic binary type.
TEST(ContentTypeFor, ByExtension) {
  EXPECT_EQ(http::contentTypeFor("assets/index-1a2b.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(http::contentTypeFor("assets/index-1a2b.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(http::contentTypeFor("a.woff2"), "font/woff2");
  EXPECT_EQ(http::contentTypeFor("dir.js/README"), "application/octet-stream");
  EXPECT_EQ(http::contentTypeFor("blob"), "application/octet-stream");
}

// serveContent over an in-memory request, with and without a modification time.
class ServeContent : public ::testing::Test {
 protected:
  // Bytes 0 to 9 are their own offsets, so an expected body can be read off the range: bytes=2-4
  // is "234", and the last three bytes, 17 to 19, are "hij".
  static constexpr std::string_view kData = "0123456789abcdefghij";  // 20 bytes
  // The tag includes its own quotes, which lets a case build the weak form by putting W/ in front.
  const std::string etag = http::contentETag(kData);
  // HTTP dates carry whole seconds, so the extra 400 ms checks that the fraction is dropped before
  // comparing. Taken as it is, 37.4 would be later than a client's 37, and the same-second
  // If-Modified-Since case would answer 200 instead of 304.
  const std::chrono::system_clock::time_point modified =
      std::chrono::system_clock::from_time_t(784111777) + std::chrono::milliseconds(400);

  // Without withModified the content has no modification time, which is the state the date
  // conditions must cope with.
  http::Response serve(std::string method, std::vector<std::pair<const char*, std::string>> headers,
                       bool withModified = false) {
    http::Request r;
    r.method = std::move(method);
    for (auto& [name, value] : headers) r.headers.add(name, value);
    http::Response w;
    http::Content c{kData, "text/plain; charset=utf-8", etag, std::nullopt};
    if (withModified) c.modified = modified;
    http::serveContent(w, r, c);
    return w;
  }
};

TEST_F(ServeContent, Ranges) {
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::pair<const char*, std::string>> headers;
    int status;
    std::string body;  // "" for a multipart body checked below
    std::string contentRange;
  };
  // Two rows reach 200 for different reasons. 0-15,5-19 asks for 16 + 15 = 31 bytes of a 20-byte
  // file, more than sending it whole; 0-3,2-5 asks for only 8, so there the overlap alone decides.
  // An If-Range that fails to match also drops the range and sends the whole file, not an error.
  // For HEAD, serveContent still fills in the body.
  const Case cases[] = {
      {"no range", "GET", {}, 200, std::string(kData), ""},
      {"single", "GET", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/20"},
      {"suffix", "GET", {{"Range", "bytes=-3"}}, 206, "hij", "bytes 17-19/20"},
      {"HEAD gets the same answer", "HEAD", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/20"},
      {"other methods get the whole file",
       "POST",
       {{"Range", "bytes=2-4"}},
       200,
       std::string(kData),
       ""},
      {"unsatisfiable",
       "GET",
       {{"Range", "bytes=20-"}},
       416,
       "416 requested range not satisfiable\n",
       "bytes */20"},
      {"malformed is ignored", "GET", {{"Range", "bytes=4-2"}}, 200, std::string(kData), ""},
      {"ranges adding up past the file",
       "GET",
       {{"Range", "bytes=0-15,5-19"}},
       200,
       std::string(kData),
       ""},
      {"overlapping ranges", "GET", {{"Range", "bytes=0-3,2-5"}}, 200, std::string(kData), ""},
      {"If-Range with the current tag",
       "GET",
       {{"Range", "bytes=2-4"}, {"If-Range", etag}},
       206,
       "234",
       "bytes 2-4/20"},
      {"If-Range with another tag",
       "GET",
       {{"Range", "bytes=2-4"}, {"If-Range", "\"other\""}},
       200,
       std::string(kData),
       ""},
      {"If-Range with a weak tag never matches",
       "GET",
       {{"Range", "bytes=2-4"}, {"If-Range", "W/" + etag}},
       200,
       std::string(kData),
       ""},
      {"If-Range with a date but no modification time",
       "GET",
       {{"Range", "bytes=2-4"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}},
       200,
       std::string(kData),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response w = serve(c.method, c.headers);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_EQ(w.body(), c.body);
    // An absent header reads as an empty string, so "" in a row means no Content-Range was set.
    EXPECT_EQ(w.header().get("Content-Range"), c.contentRange);
    // The tag is expected on every row, the 416 included.
    EXPECT_EQ(w.header().get("ETag"), etag);
    EXPECT_FALSE(w.header().has("Last-Modified"));
  }
}

// The type of the content moves into each part, next to that part's Content-Range, while the outer
// Content-Type announces the multipart form. The suffix -2 resolves to 18-19.
TEST_F(ServeContent, MultipleRangesAreMultipart) {
  http::Response w = serve("GET", {{"Range", "bytes=0-1,-2"}});
  ASSERT_EQ(w.status(), 206);
  std::string_view type = w.header().get("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The boundary is taken from the header because the test can't know it in advance; the body must
  // then use that same one throughout.
  std::string boundary(type.substr(type.find('=') + 1));
  EXPECT_EQ(w.body(), "--" + boundary +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Content-Range: bytes 0-1/20\r\n\r\n01\r\n--" +
                          boundary +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Content-Range: bytes 18-19/20\r\n\r\nij\r\n--" +
                          boundary + "--\r\n");
}

TEST_F(ServeContent, ManyRangesGetTheWholeFile) {
  // Tiny ranges each cost a part header: past a few dozen the file is cheaper.
  const std::string data(4096, 'x');
  // Builds one-byte ranges with a gap between them: n = 3 gives bytes=0-0,2-2,4-4. They neither
  // overlap nor add up to the file's size, so only their number can cause a 200.
  auto rangesOf = [](int n) {
    std::string h = "bytes=";
    for (int i = 0; i < n; ++i)
      h += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
    return h;
  };
  struct Case {
    int ranges;
    int status;
  };
  // 32 ranges are the most that get a partial answer. With 5000, those starting at 4096 or later
  // lie past the end, but the 2048 left are still far too many.
  for (Case c : {Case{32, 206}, Case{33, 200}, Case{5000, 200}}) {
    SCOPED_TRACE(c.ranges);
    http::Request r;
    r.method = "GET";
    r.headers.add("Range", rangesOf(c.ranges));
    http::Response w;
    http::serveContent(w, r, http::Content{data, "text/plain", etag, std::nullopt});
    EXPECT_EQ(w.status(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(w.body(), data);
    }
  }
}

// If-None-Match compares tags weakly, so W/ still matches, while If-Match needs a strong match. A
// matching If-None-Match means 304 for GET and HEAD but 412 for POST, where "not modified" would
// make no sense. When both are sent, If-None-Match decides and If-Modified-Since is not consulted.
TEST_F(ServeContent, Conditions) {
  // One second before the modification time, the smallest step an HTTP date can express.
  const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
  const std::string same = "Sun, 06 Nov 1994 08:49:37 GMT";  // the fraction is not sent
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::pair<const char*, std::string>> headers;
    bool withModified;
    int status;
  };
  const Case cases[] = {
      {"If-None-Match with the tag", "GET", {{"If-None-Match", etag}}, false, 304},
      {"If-None-Match in a list, weakly",
       "HEAD",
       {{"If-None-Match", "\"x\", W/" + etag}},
       false,
       304},
      {"If-None-Match *", "GET", {{"If-None-Match", "*"}}, false, 304},
      {"If-None-Match with another tag", "GET", {{"If-None-Match", "\"x\""}}, false, 200},
      {"If-None-Match on POST", "POST", {{"If-None-Match", etag}}, false, 412},
      {"If-Match with the tag", "GET", {{"If-Match", etag}}, false, 200},
      {"If-Match with another tag", "GET", {{"If-Match", "\"x\""}}, false, 412},
      {"If-Match weak never matches", "GET", {{"If-Match", "W/" + etag}}, false, 412},
      {"If-Modified-Since without a time is ignored",
       "GET",
       {{"If-Modified-Since", same}},
       false,
       200},
      {"If-Modified-Since the same second", "GET", {{"If-Modified-Since", same}}, true, 304},
      {"If-Modified-Since earlier", "GET", {{"If-Modified-Since", before}}, true, 200},
      {"If-None-Match wins over If-Modified-Since",
       "GET",
       {{"If-None-Match", "\"x\""}, {"If-Modified-Since", same}},
       true,
       200},
      {"If-Unmodified-Since earlier", "GET", {{"If-Unmodified-Since", before}}, true, 412},
      {"If-Unmodified-Since the same second", "GET", {{"If-Unmodified-Since", same}}, true, 200},
      {"If-Range by date", "GET", {{"Range", "bytes=0-0"}, {"If-Range", same}}, true, 206},
      {"If-Range by an older date",
       "GET",
       {{"Range", "bytes=0-0"}, {"If-Range", before}},
       true,
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response w = serve(c.method, c.headers, c.withModified);
    EXPECT_EQ(w.status(), c.status);
    // Both answers go without a body, and so without a Content-Type, but keep the tag so that the
    // client learns the current one.
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(w.body(), "");
      EXPECT_FALSE(w.header().has("Content-Type"));
      EXPECT_EQ(w.header().get("ETag"), etag);
    }
    // This holds for the rows with a modification time too.
    if (c.status == 304) {
      EXPECT_FALSE(w.header().has("Last-Modified"));
    }
    // The time goes out as 08:49:37, without its 400 ms.
    if (c.withModified && c.status == 200) {
      EXPECT_EQ(w.header().get("Last-Modified"), same);
    }
  }
}

}  // namespace
}  // namespace tvn
