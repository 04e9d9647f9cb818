/*
 * Checks how captured error data is turned into text lines. Stack frames become "at …" strings or
 * frame and code pairs, and recorded steps and network calls are merged into one time line with
 * its request IDs. The functions are called directly on literal input, with no store or server,
 * and results are compared as serialized JSON, so key order and spacing count too.
 */
#include "server/assistant/timeline.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace tvn::assistant {
namespace {

namespace bj = boost::json;

TEST(FormatFrames, ResolvedUnresolvedAndCode) {
  OriginalPlace place{"src/cart.ts", "", 11, 4, 10, {"const a = 1;", "pay(a);", "done();"}};
  std::vector<FrameView> frames = {
      {"f", "https://x/app.js", 1, 200, std::nullopt},
      {"g", "https://x/app.js", 1, 300, place},
      {"", "https://x/vendor.js", 2, 5, std::nullopt},
  };
  EXPECT_EQ(
      bj::serialize(formatFrames(frames, false)),
      R"j(["at f (https://x/app.js:1:200) [not resolved]","at <anonymous> (src/cart.ts:11:4)","at <anonymous> (https://x/vendor.js:2:5) [not resolved]"])j");
  bj::array withCode = formatFrames(frames, true);
  EXPECT_EQ(
      bj::serialize(withCode[1]),
      R"j({"code":"  10 | const a = 1;\n> 11 | pay(a);\n  12 | done();","frame":"at <anonymous> (src/cart.ts:11:4)"})j");
  EXPECT_TRUE(formatFrames({}, true).empty());
}

TEST(Timeline, StepLinesOrderAndCut) {
  // Steps are listed newest first, so the expected order proves a sort by t. At t 5 the click and
  // the xhr tie, and the step comes before the network call. The scroll at t 0 gets no time, just
  // the indent.
  bj::object ctx = bj::parse(R"({
    "steps": [{"t": 5, "type": "click"},
              {"t": 3, "type": "navigate", "how": "push", "url": "/b"},
              {"t": 2, "type": "resize", "width": 300, "height": 200},
              {"t": 1, "type": "load", "url": "/a", "rid": "r1", "rid_header": "x-rid"},
              {"t": 0, "type": "scroll"}],
    "network": [{"t": 5, "type": "xhr", "method": "GET", "url": "/x", "status": 0, "duration": 9,
                 "error": "offline", "trace_id": "tr"}]
  })")
                       .as_object();
  Timeline all = timeline(true, "https://logs/?q={id}", 10, ctx);
  EXPECT_EQ(
      bj::serialize(all.lines),
      R"j(["  scroll","1970-01-01T00:00:00.001Z  load /a rid=r1","1970-01-01T00:00:00.002Z  resize 300x200","1970-01-01T00:00:00.003Z  navigate (push) /b","1970-01-01T00:00:00.005Z  click ","1970-01-01T00:00:00.005Z  xhr GET /x → 0 (9ms) error=offline trace=tr"])j");
  EXPECT_EQ(
      bj::serialize(all.requestIDs),
      R"([{"at":"1970-01-01T00:00:00.001Z","header":"x-rid","id":"r1","log_url":"https://logs/?q=r1","request":"page load /a"}])");
  // Cutting the lines to 2 keeps the request ID. An empty link template leaves log_url out instead
  // of giving an empty string.
  Timeline two = timeline(true, "", 2, ctx);
  EXPECT_EQ(two.lines.size(), 2u);
  EXPECT_EQ(two.requestIDs.size(), 1u);
  EXPECT_FALSE(two.requestIDs[0].as_object().contains("log_url"));
}

TEST(LogURL, EscapesEveryPlaceholder) {
  // The ID is form-encoded at both places: the space becomes +, / becomes %2F and & becomes %26.
  EXPECT_EQ(logURL("https://l/?a={id}&b={id}", "a b/&"), "https://l/?a=a+b%2F%26&b=a+b%2F%26");
  EXPECT_EQ(logURL("https://l/static", "r1"), "https://l/static");
  EXPECT_EQ(logURL("", "r1"), "");
}

}  // namespace
}  // namespace tvn::assistant
