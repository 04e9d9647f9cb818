/*
 * Checks the exact JSON and error texts that search_reports and get_report return. The tests store
 * a project and reports through the fixture's project() and report(), then run a tool with ok(),
 * which gives the answer text, or fails(), which gives the error text. Times hang on kToolClock,
 * which prints as 2026-11-10T10:00:00Z, so a report stored at kToolClock - 3600 shows 09:00:00Z.
 * Expected texts splice in IDs from the stored objects, so a report has to be saved before its
 * expectation can be built.
 */
#include <gtest/gtest.h>

#include "unit/server/assistant/assistant_fixture.h"

namespace tvn::testing {
namespace {

namespace bj = boost::json;

class ReportTools : public AssistantFixture {};

// One error, one failed request with a request ID, two steps and a console line.
const char* kContext = R"j({
  "console": [{"t": 1794301200300, "level": "warn", "text": "slow"}],
  "errors": [{"t": 1794301200400, "kind": "error", "message": "x is undefined",
              "source": "https://shop.example.com/app.js", "line": 3, "col": 7,
              "stack": "at f (https://shop.example.com/app.js:3:7)"
  }],
  "network": [{"t": 1794301200200, "type": "fetch", "method": "POST", "url": "/api/pay",
               "status": 502, "duration": 31, "rid": "a b", "rid_header": "x-request-id"}],
  "steps": [{"t": 1794301200100, "type": "load", "url": "/cart"},
            {"t": 1794301200200, "type": "click", "tag": "button", "text": "Pay"}]
})j";

// The older report is stored first, so insertion order cannot pass for newest first. It carries an
// email and an identity that must not appear in the expected list. Counts, release and screenshot
// appear for the newer report alone: an entry leaves those keys out when it has nothing to show.
TEST_F(ReportTools, SearchListsNewestFirstWithoutTesterData) {
  Project shop = project("Shop");
  Report older;
  older.comment = "Nice";
  older.kind = "praise";
  older.email = "tester@example.net";
  older.identify = {"u1", "Ida", "ida@example.net"};
  older.page_url = "https://shop.example.com/";
  older = report(shop, kToolClock - 7200, older);
  Report newer;
  newer.comment = "Checkout breaks";
  // The query value must not reach the answer: the URL comes back as /cart?coupon=…, with the
  // parameter name kept and its value replaced.
  newer.page_url = "https://shop.example.com/cart?coupon=SECRET";
  newer.release = "1.2";
  newer.screenshot = "screenshot.png";
  newer.context.text = kContext;
  newer = report(shop, kToolClock - 3600, newer);

  // The comparison covers the whole text, so key order, one-space indentation and omitted keys are
  // part of what is pinned. Adding a key to the tool's entries means changing this literal too.
  EXPECT_EQ(ok("search_reports"), R"({
 "offset": 0,
 "reports": [
  {
   "comment": "Checkout breaks",
   "created_at": "2026-11-10T09:00:00Z",
   "errors": 1,
   "failed_requests": 1,
   "id": ")" + newer.id + R"(",
   "kind": "bug",
   "page": "https://shop.example.com/cart?coupon=…",
   "project": "Shop",
   "release": "1.2",
   "screenshot": true,
   "status": "new"
  },
  {
   "comment": "Nice",
   "created_at": "2026-11-10T08:00:00Z",
   "id": ")" + older.id + R"(",
   "kind": "praise",
   "page": "https://shop.example.com/",
   "project": "Shop",
   "status": "new"
  }
 ],
 "total": 2
})");

  // Paging, limits and filters that select nothing.
  EXPECT_EQ(
      ok("search_reports", {{"limit", 1}, {"offset", -3}, {"kind", "praise"}}).find(older.id) !=
          std::string::npos,
      true);
  // An unknown kind is not an error; it matches nothing and total drops to 0. An unknown status is
  // refused instead, see SearchRefusesAnUnknownStatus.
  EXPECT_EQ(ok("search_reports", {{"kind", "rant"}}),
            "{\n \"offset\": 0,\n \"reports\": [],\n \"total\": 0\n}");
  // An offset past the end is echoed back unchanged, and total still counts both matches.
  EXPECT_EQ(ok("search_reports", {{"offset", 5}}),
            "{\n \"offset\": 5,\n \"reports\": [],\n \"total\": 2\n}");
}

TEST_F(ReportTools, SearchRefusesAnUnknownStatus) {
  EXPECT_EQ(fails("search_reports", {{"status", "open"}}),
            "report.filterInvalid: status must be new, done, discarded, ticket or ticket_done");
}

TEST_F(ReportTools, GetReportInFull) {
  // The template names {id} twice to show that both places are filled. The request ID "a b" has a
  // space, so the link becomes rid=a+b&again=a+b while the id field keeps the raw text.
  Project shop =
      project("Shop", ProjectInput{.log_link = "https://logs.example.com/q?rid={id}&again={id}"});
  Report r;
  r.comment = "Checkout breaks";
  r.name = "Ida";
  r.email = "ida@example.net";
  // The identity's name differs from r.name on purpose: the answer's reporter must be "Ida", not
  // "Ida I.", and neither email may appear.
  r.identify = {"u1", "Ida I.", "ida@example.net"};
  // The user and password before the host vanish from the expected URL, and the coupon value
  // becomes "…".
  r.page_url = "https://ida:pw@shop.example.com/cart?coupon=SECRET";
  r.page_title = "Cart";
  r.user_agent = "Firefox";
  r.viewport_width = 800;
  r.viewport_height = 600;
  r.screen_width = 1600;
  r.screen_height = 1200;
  r.pixel_ratio = 1.25;
  r.language = "de";
  r.timezone = "Europe/Berlin";
  r.context.text = kContext;
  r = report(shop, kToolClock - 3600, r);
  ASSERT_TRUE(store_->AddNote(r.id, "looked at it", Actor{0, "Token: ci"}));
  const std::string ids[] = {r.id};
  // The status change shows up as "status": "done" but adds no entry to notes, which holds just
  // the text from AddNote.
  ASSERT_TRUE(store_->SetReportStatus(ids, "done", Actor{0, "Token: ci"}));

  // The literal opens with the j delimiter because the stack text contains a parenthesis followed
  // by a quote, which would end a plain raw string early. The timeline merges steps, requests,
  // console lines and errors by time; at the shared .200 the click comes before the fetch.
  EXPECT_EQ(ok("get_report", {{"report_id", r.id}}), R"j({
 "comment": "Checkout breaks",
 "created_at": "2026-11-10T09:00:00Z",
 "environment": {
  "language": "de",
  "screen": "1600x1200 @1.25x",
  "timezone": "Europe/Berlin",
  "user_agent": "Firefox",
  "viewport": "800x600"
 },
 "errors": [
  {
   "at": "2026-11-10T09:00:00.400Z",
   "kind": "error",
   "message": "x is undefined",
   "source": "https://shop.example.com/app.js:3:7",
   "stack": "at f (https://shop.example.com/app.js:3:7)"
  }
 ],
 "id": ")j" + r.id + R"(",
 "kind": "bug",
 "notes": [
  {
   "at": "2026-11-10T10:00:00Z",
   "author": "Token: ci",
   "kind": "internal note",
   "text": "looked at it"
  }
 ],
 "page": {
  "title": "Cart",
  "url": "https://shop.example.com/cart?coupon=…"
 },
 "project": {
  "id": )" + std::to_string(shop.id) + R"(,
  "name": "Shop"
 },
 "reporter": "Ida",
 "request_ids": [
  {
   "at": "2026-11-10T09:00:00.200Z",
   "header": "x-request-id",
   "id": "a b",
   "log_url": "https://logs.example.com/q?rid=a+b&again=a+b",
   "request": "POST /api/pay",
   "status": 502
  }
 ],
 "screenshot": false,
 "status": "done",
 "timeline": [
  "2026-11-10T09:00:00.100Z  load /cart",
  "2026-11-10T09:00:00.200Z  click button \"Pay\"",
  "2026-11-10T09:00:00.200Z  fetch POST /api/pay → 502 (31ms) rid=a b",
  "2026-11-10T09:00:00.300Z  console.warn slow",
  "2026-11-10T09:00:00.400Z  ERROR error: x is undefined"
 ]
})");

  // The latest two lines only, without console; request IDs stay complete.
  auto got = bj::parse(
      ok("get_report", {{"report_id", r.id}, {"max_timeline", 2}, {"include_console", false}}));
  // Dropping the console line leaves load, click, fetch and error, and the latest two of those are
  // fetch and error. Cutting to two before dropping the console line would leave the error alone.
  EXPECT_EQ(
      bj::serialize(got.at("timeline")),
      R"(["2026-11-10T09:00:00.200Z  fetch POST /api/pay → 502 (31ms) rid=a b","2026-11-10T09:00:00.400Z  ERROR error: x is undefined"])");
  EXPECT_EQ(got.at("request_ids").as_array().size(), 1u);
}

// A report saved with defaults still shows environment as an empty object and page with empty
// strings, while errors, notes, request_ids and timeline are left out. Kind and status come out as
// bug and new.
TEST_F(ReportTools, GetReportWithoutContextOrProject) {
  Project shop = project("Shop");
  Report r = report(shop, kToolClock, {});
  EXPECT_EQ(ok("get_report", {{"report_id", r.id}}), R"({
 "comment": "",
 "created_at": "2026-11-10T10:00:00Z",
 "environment": {},
 "id": ")" + r.id + R"(",
 "kind": "bug",
 "page": {
  "title": "",
  "url": ""
 },
 "project": {
  "id": )" + std::to_string(shop.id) + R"(,
  "name": "Shop"
 },
 "reporter": "",
 "screenshot": false,
 "status": "new"
})");
}

TEST_F(ReportTools, GetReportErrors) {
  // The leading space makes the ID malformed. It is not trimmed but refused with its own text,
  // whereas the well-formed ID below passes that check and fails at the lookup.
  EXPECT_EQ(fails("get_report", {{"report_id", " r_aaaaaaaaaaaaaaaa"}}),
            "common.notFound: unknown report ID");
  EXPECT_EQ(fails("get_report", {{"report_id", "r_aaaaaaaaaaaaaaaa"}}),
            "common.notFound: not found");
}

}  // namespace
}  // namespace tvn::testing
