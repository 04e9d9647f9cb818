/*
 * Feeds raw JSON to cleanContext and compares what it stores, then tests cleanRequestID,
 * redactPageURL and redactStackURLs on their own. Accepted input goes through cleanText, which
 * returns the stored string, and clean, which parses that string again so that a test can look at
 * one list or key. Tests of refused input call cleanContext directly, since cleanText counts a
 * refusal as a test failure. Most expectations are serialized JSON compared as text, so key order
 * counts too.
 */
#include "context/clean.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <string>

namespace tvn {
namespace {

namespace bj = boost::json;

std::string cleanText(std::string_view raw, bool requestIDs = false, bool traceparent = false) {
  auto r = cleanContext(bj::parse(raw), requestIDs, traceparent);
  EXPECT_TRUE(r) << r.error().text();
  return r ? *r : "";
}

// The stored text read back (member order kept) for looking into it.
bj::object clean(std::string_view raw, bool requestIDs = false, bool traceparent = false) {
  return bj::parse(cleanText(raw, requestIDs, traceparent)).as_object();
}

// Puts commas between the n copies and none after the last, so the result fits straight between
// the brackets of a JSON array.
std::string entries(std::string_view item, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string(item);
  return out;
}

TEST(CleanContext, EmptyAndNonObjects) {
  // A null context is stored without any keys, while an empty object gets its four empty lists.
  EXPECT_EQ(bj::serialize(clean("null")), "{}");
  EXPECT_EQ(bj::serialize(clean("{}")), R"({"console":[],"errors":[],"network":[],"steps":[]})");
  for (const char* raw : {"[]", "1", "\"text\"", "true"}) {
    SCOPED_TRACE(raw);
    auto r = cleanContext(bj::parse(raw), false, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "report.contextInvalid");
    EXPECT_EQ(r.error().msg, "context must be a JSON object");
  }
}

TEST(CleanContext, WrongTypesInvalidateTheWhole) {
  // One value of the wrong JSON type refuses the whole context, whereas EntryRules shows values of
  // the right type but out of range being dropped or replaced. 18446744073709551615 is a valid
  // JSON integer but does not fit a signed 64-bit one, so it is refused as well.
  const char* cases[] = {
      R"({"console":[{"t":1.5}]})",
      R"({"console":[{"t":"1"}]})",
      R"({"network":[{"t":1,"status":"200"}]})",
      R"({"steps":{}})",
      R"({"errors":[1]})",
      R"({"steps":[{"t":1,"type":"click","masked":1}]})",
      R"({"console":[{"t":18446744073709551615}]})",
      // Outside the window still counts: the whole context is read first.
      R"({"console":[{"t":"x"},)"
      "{\"t\":1}"
      "]}",
  };
  for (const char* raw : cases) {
    SCOPED_TRACE(raw);
    auto r = cleanContext(bj::parse(raw), false, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "report.contextInvalid");
    EXPECT_TRUE(r.error().msg.starts_with("invalid context: ")) << r.error().msg;
  }
}

TEST(CleanContext, ReadingRules) {
  // Names without regard to case, unknown members ignored, null as unset.
  auto out = clean(
      R"({"CONSOLE":[{"T":5,"Level":"warn","text":null,"extra":{}},null],"errors":null,"sent_at":null})");
  EXPECT_EQ(bj::serialize(out["console"]), R"([{"t":5,"level":"warn","text":""}])");
  EXPECT_FALSE(out.contains("sent_at"));
}

TEST(CleanContext, WindowIsCutBeforeFiltering) {
  // Of these 250 entries the window keeps the last 200, all with t 0, and the filter then removes
  // those, so nothing is left. Filtering first would have let the 50 valid early entries through.
  const std::string raw = R"({"console":[)" + entries(R"({"t":1,"text":"early"})", 50) + "," +
                          entries(R"({"t":0,"text":"late"})", 200) + "]}";
  EXPECT_TRUE(clean(raw)["console"].as_array().empty());

  // These entries are all valid, so the sizes show the windows alone: 60 steps give 50, 120
  // requests give 100 and 51 errors give 50.
  const std::string steps = R"({"steps":[)" + entries(R"({"t":1,"type":"load"})", 60) + "]}";
  EXPECT_EQ(clean(steps)["steps"].as_array().size(), 50u);
  const std::string network = R"({"network":[)" + entries(R"({"t":1,"type":"xhr"})", 120) + "]}";
  EXPECT_EQ(clean(network)["network"].as_array().size(), 100u);
  const std::string errors = R"({"errors":[)" + entries(R"({"t":1,"kind":"error"})", 51) + "]}";
  EXPECT_EQ(clean(errors)["errors"].as_array().size(), 50u);
}

TEST(CleanContext, EntryRules) {
  struct Case {
    const char* name;
    const char* raw;
    const char* want;
    bool requestIDs = false;
    bool traceparent = false;
  };
  const Case cases[] = {
      {"console level outside the five",
       R"({"console":[{"t":1,"level":"trace","text":"a\u0000b\nc"}]})",
       R"([{"t":1,"level":"log","text":"ab\nc"}])"},
      {"console bad times",
       R"({"console":[{"t":0},{"t":-1},{"t":9007199254740992},{"t":9007199254740991}]})",
       R"([{"t":9007199254740991,"level":"log","text":""}])"},
      {"error kind outside the three",
       R"({"errors":[{"t":1,"kind":"warning"},{"t":2,"kind":"resource","tag":" img ","line":10000001,"col":7}]})",
       R"([{"t":2,"kind":"resource","message":"","col":7,"tag":"img"}])"},
      {"error url keeps its query, source and stack are redacted",
       R"j({"errors":[{"t":1,"kind":"error","url":"https://x.test/p?k=v","source":"https://x.test/a.js?v=3","stack":"at f (https://x.test/a.js?token=abc:10:5)\nat g (http://y.test/b.js#s=1:3)"}]})j",
       R"j([{"t":1,"kind":"error","message":"","source":"https://x.test/a.js?v=…","stack":"at f (https://x.test/a.js?token=…:10:5)\nat g (http://y.test/b.js#s=…:3)","url":"https://x.test/p?k=v"}])j"},
      {"network ranges",
       R"({"network":[{"t":1,"type":"fetch","method":"GET","url":"/x?a=1","status":1000,"duration":86400001},{"t":2,"type":"xhr","status":999,"duration":-1},{"t":3,"type":"beacon"}]})",
       R"([{"t":1,"type":"fetch","method":"GET","url":"/x?a=1","status":0,"duration":0},{"t":2,"type":"xhr","method":"","url":"","status":999,"duration":0}])"},
      {"request ids off",
       R"({"network":[{"t":1,"type":"xhr","rid":"abc","rid_header":"X-Request-Id"}]})",
       R"([{"t":1,"type":"xhr","method":"","url":"","status":0,"duration":0}])"},
      {"request ids on",
       R"({"network":[{"t":1,"type":"xhr","rid":"a.b_c:1;2/3+4=5@6,7~8-9","rid_header":"X-Request-Id"},{"t":2,"type":"xhr","rid":"a b","rid_header":"x-id"}]})",
       R"([{"t":1,"type":"xhr","method":"","url":"","status":0,"duration":0,"rid":"a.b_c:1;2/3+4=5@6,7~8-9","rid_header":"x-request-id"},{"t":2,"type":"xhr","method":"","url":"","status":0,"duration":0}])",
       true},
      {"trace ids need the switch",
       R"({"network":[{"t":1,"type":"xhr","trace_id":"0123456789abcdef0123456789abcdef"}]})",
       R"([{"t":1,"type":"xhr","method":"","url":"","status":0,"duration":0}])"},
      {"trace ids",
       R"({"network":[{"t":1,"type":"xhr","trace_id":"0123456789abcdef0123456789abcdef"},{"t":2,"type":"xhr","trace_id":"00000000000000000000000000000000"},{"t":3,"type":"xhr","trace_id":"0123456789ABCDEF0123456789ABCDEF"}]})",
       R"([{"t":1,"type":"xhr","method":"","url":"","status":0,"duration":0,"trace_id":"0123456789abcdef0123456789abcdef"},{"t":2,"type":"xhr","method":"","url":"","status":0,"duration":0},{"t":3,"type":"xhr","method":"","url":"","status":0,"duration":0}])",
       false, true},
      {"steps: request ids only on load",
       R"({"steps":[{"t":1,"type":"click","rid":"r1","rid_header":"x-id"},{"t":2,"type":"load","rid":"r2","rid_header":"X-ID","url":"https://a.test/?q=1"}]})",
       R"([{"t":1,"type":"click"},{"t":2,"type":"load","url":"https://a.test/?q=1","rid":"r2","rid_header":"x-id"}])",
       true},
      {"steps: masked, how, sizes",
       R"({"steps":[{"t":1,"type":"click","text":"secret","masked":true,"how":"push"},{"t":2,"type":"resize","how":"jump","width":100001,"height":100000},{"t":3,"type":"scroll"}]})",
       R"([{"t":1,"type":"click","how":"push","masked":true},{"t":2,"type":"resize","height":100000}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bj::object out = clean(c.raw, c.requestIDs, c.traceparent);
    std::string got;
    // Empty lists are skipped so that a case states only the list it is about. Still, at throws on
    // a missing key, so all four lists have to be stored.
    for (const char* list : {"console", "errors", "network", "steps"})
      if (!out.at(list).as_array().empty()) got += bj::serialize(out.at(list));
    EXPECT_EQ(got, c.want);
  }
}

// The bounds are those of entry times, but here a value outside them removes only the key and the
// context is still accepted.
TEST(CleanContext, SentAt) {
  EXPECT_EQ(clean(R"({"sent_at":9007199254740991})").at("sent_at").as_int64(), 9007199254740991);
  EXPECT_FALSE(clean(R"({"sent_at":9007199254740992})").contains("sent_at"));
  EXPECT_FALSE(clean(R"({"sent_at":0})").contains("sent_at"));
}

TEST(CleanRequestID, Rule) {
  struct Case {
    std::string id;
    std::string header;
    bool allowed;
    std::string wantID;
    std::string wantHeader;
  };
  // The id and its header name pass together or not at all. An id may have up to 200 characters
  // and a header name up to 64, both shown at the limit and one past it. A leading blank in the id
  // or an underscore in the header name empties the pair. An accepted header name is lower-cased;
  // the id is kept as it came.
  const Case cases[] = {
      {"abc", "X-Request-ID", true, "abc", "x-request-id"},
      {"abc", "X-Request-ID", false, "", ""},
      {std::string(200, 'a'), "x", true, std::string(200, 'a'), "x"},
      {std::string(201, 'a'), "x", true, "", ""},
      {" abc", "x", true, "", ""},  // not trimmed
      {"", "x", true, "", ""},
      {"abc", "", true, "", ""},
      {"abc", "x_id", true, "", ""},
      {"abc", std::string(64, 'h'), true, "abc", std::string(64, 'h')},
      {"abc", std::string(65, 'h'), true, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " / " + c.header);
    auto [id, header] = cleanRequestID(c.id, c.header, c.allowed);
    EXPECT_EQ(id, c.wantID);
    EXPECT_EQ(header, c.wantHeader);
  }
}

TEST(RedactPageURL, Examples) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"/cart?coupon=ABC&step=2#top", "/cart?coupon=…&step=…#top"},
      {"/a?=x&&b", "/a?=…&b"},
      {"/a?&", "/a"},
      {"/a#token=xyz&view", "/a#token=…&view"},
      {"/a#section", "/a#section"},
      {"/a#", "/a#"},
      {"https://Shop.test:8443/p/x?q=1", "https://Shop.test:8443/p/x?q=…"},
      {"https://shop.test/p", "https://shop.test/p"},
      {"/a?b=c=d", "/a?b=…"},
      // User information never stays in a stored address.
      {"https://user:pw@shop.test/p?x=1", "https://shop.test/p?x=…"},
      {"http://a@b@shop.test", "http://shop.test"},
      {"//user@shop.test/p", "//shop.test/p"},
      {"https://shop.test/p@q", "https://shop.test/p@q"},
      {"https://shop.test/?mail=a@b.test", "https://shop.test/?mail=…"},
      {"mailto:a@b.test", "mailto:a@b.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactPageURL(c.in), c.want);
  }
}

TEST(RedactStackURLs, AddressesInText) {
  struct Case {
    const char* in;
    const char* want;
  };
  // At most two trailing numbers are taken as line and column and survive the redaction: in
  // ?v=1:1:2:3 the value is 1:1, and :2:3 stays. A closing bracket or quote ends the address, so
  // the text after it is kept.
  const Case cases[] = {
      {"at f (https://x.test/a.js?v=1:10:5)", "at f (https://x.test/a.js?v=…:10:5)"},
      {"at https://x.test/a.js?v=1:10", "at https://x.test/a.js?v=…:10"},
      {"@https://x.test/a.js?v=1:1:2:3", "@https://x.test/a.js?v=…:2:3"},
      {"'http://u:p@x.test/?k=v' and \"https://y.test/#t=1\"",
       "'http://x.test/?k=…' and \"https://y.test/#t=…\""},
      {"HTTPS://x.test/?k=v", "HTTPS://x.test/?k=v"},  // only lower-case schemes
      {"no address ?k=v", "no address ?k=v"},
      {"https://", "https://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redactStackURLs(c.in), c.want);
  }
}

}  // namespace
}  // namespace tvn
