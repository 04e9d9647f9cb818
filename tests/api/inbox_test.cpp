/*
 * Checks the report inbox over HTTP: filters, paging, neighbours, details, stored files, notes,
 * status changes and deletions. SetUp fills the store with eight fixed reports, and the tests
 * compare answers with their letters, so a change to one seeded row shifts expectations in several
 * tests. Requests go through call with the headers of a token or a signed-in account, while
 * preparation and some checks go straight to app_.store() and app_.dataDir(). Several tests change
 * that state as they go, so later counts and ids depend on the order of the steps before them.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts_support.h"
#include "dashboard_support.h"
#include "server/inbox/filter_query.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using test::codeOf;
using test::kNow;
using test::parse;
using test::rid;
using test::with;
using testing::run;
using testing::scalar;
namespace bj = boost::json;

// Two projects with reports a..h (h newest), two accounts with sessions, a
// read-only and a write token.
class InboxAPI : public test::DashboardAPI {
 protected:
  // A fatal failure inside signIn only returns from signIn, so the macro is needed to end SetUp as
  // well.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(signIn(true));
    // Ticket 1 is open and ticket 2 is done, which decides how d and e are filtered: d is listed
    // as "ticket" although its own row says new, and e as "ticket_done" although its row says
    // done.
    run(app_.store(),
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1), (2, 'Blog', 'k2', 1, 1);"
        "INSERT INTO tickets (id, project_id, title, col, created_at, updated_at) VALUES "
        "(1, 1, 'Open one', 'open', 1, 1), (2, 1, 'Done one', 'done', 1, 1);");
    // The comments hold the awkward search input: letters outside ASCII in a, the LIKE wildcards %
    // and _ in b, backslashes in c. Only b contains % or _, so a search that took them as
    // wildcards would show up as extra letters.
    add('a', "1, 'bug', 'new', NULL, '1.0'", "Größe falsch");
    add('b', "1, 'bug', 'done', NULL, '1.0'", "100% broken_link");
    add('c', "1, 'idea', 'discarded', NULL, ''", "path C:\\\\x");
    add('d', "1, 'bug', 'new', 1, ''", "linked open");
    add('e', "1, 'bug', 'done', 2, ''", "linked done");
    add('f', "2, 'praise', 'new', NULL, ''", "nice");
    add('g', "2, 'question', 'new', NULL, '2.0'", "how?");
    add('h', "2, 'bug', 'discarded', NULL, ''", "gone");
    // Only context is written here. The error count that g shows later and its match for errors=1
    // have to come from this JSON.
    run(app_.store(),
        "UPDATE reports SET context = '{\"errors\":[{\"message\":\"boom\"}]}' "
        "WHERE id = '" +
            rid('g') + "'");
  }

  // values: project_id, kind, status, ticket_id, release
  void add(char c, const std::string& values, const std::string& comment,
           std::int64_t createdAt = 0) {
    // The values become part of the SQL text as they are, so they must not contain a single quote
    // of their own. A createdAt of 0 stands for the default time, which adds the character code of
    // the letter: a gets kNow - 903 and h gets kNow - 896, so later letters are newer. updated_at
    // is not set, and the test of empty changes relies on reading it back as 0.
    run(app_.store(),
        "INSERT INTO reports (id, project_id, kind, status, ticket_id, release, "
        "name, comment, created_at) VALUES ('" +
            rid(c) + "', " + values + ", 'n', '" + comment + "', " +
            std::to_string(createdAt ? createdAt : kNow - 1000 + c) + ")");
  }

  // The letters of the listed ids, or "<status> <code>" for a refusal.
  std::string list(const std::string& query) {
    auto res = call("GET", "/api/v1/reports" + query, readToken_);
    if (res.status != 200) return std::to_string(res.status) + " " + codeOf(res);
    std::string out;
    const bj::object o = parse(res).as_object();
    // An id contributes its last character, which is the letter given to rid. The letters keep the
    // order of the answer, so each expected string checks the sorting too.
    for (const auto& r : o.at("reports").as_array()) out += r.at("id").as_string().back();
    // total counts all matches rather than the rows of one page, so this comparison holds only
    // while the matches fit in a single page.
    EXPECT_EQ(o.at("total").as_int64(), static_cast<std::int64_t>(out.size())) << query;
    return out;
  }

  // Has to match the server's layout, since the tests both plant files here and look here for what
  // a deletion left behind.
  std::filesystem::path dir(char c) { return app_.dataDir() / "files" / "reports" / rid(c); }

  // The temporary stream is closed at the end of its statement, so the bytes are on disk before
  // the next request is sent.
  void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

TEST_F(InboxAPI, FilterQueryStrings) {
  struct Case {
    std::string query;
    std::string want;
  };
  // Some values count as no filter and give all eight: project=0, an empty project, errors=true, a
  // task that is no number, a q of blanks. Others are refused, such as project=-1, an impossible
  // date or one without its leading zero. status=open is refused because open is a ticket column
  // and not a report status. A plain status leaves out reports with a ticket, so new gives g, f
  // and a but not d.
  const std::vector<Case> cases = {
      {"", "hgfedcba"},
      {"?status=new", "gfa"},
      {"?status=done", "b"},
      {"?status=discarded", "hc"},
      {"?status=ticket", "d"},
      {"?status=ticket_done", "e"},
      {"?project=2&kind=bug", "h"},
      {"?project=0", "hgfedcba"},
      {"?project=", "hgfedcba"},
      {"?release=~", "hfedc"},
      {"?release=1.0", "ba"},
      {"?errors=1", "g"},
      {"?errors=true", "hgfedcba"},
      {"?task=abc", "hgfedcba"},
      {"?q=GR%C3%96%C3%9FE", "a"},
      {"?q=%25", "b"},
      {"?q=_", "b"},
      {"?q=%5C", "c"},
      {"?q=%00", ""},  // a NUL is searched for like any other character
      {"?q=%00&status=new", ""},
      {"?q=GR%C3%96%C3%9FE%00", ""},
      {"?q=%20%20", "hgfedcba"},
      {"?q=" + std::string(200, 'x'), ""},
      {"?q=" + std::string(201, 'x'), "400 report.filterInvalid"},
      {"?project=abc", "400 report.filterInvalid"},
      {"?project=-1", "400 report.filterInvalid"},
      {"?kind=bogus&status=bogus", "400 report.filterInvalid"},
      {"?status=open", "400 report.filterInvalid"},
      {"?from=2023-02-30", "400 report.filterInvalid"},
      {"?to=2023-1-05", "400 report.filterInvalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.query), c.want) << c.query;

  // The error names the first bad parameter in the fixed order.
  auto res =
      call("GET", "/api/v1/reports?q=" + std::string(201, 'y') + "&kind=x&status=y", readToken_);
  // q stands first in the URL and is too long, yet kind is named, so the order of the checks does
  // not follow the order of the query string.
  EXPECT_EQ(parse(res).at("params").at("filter").as_string(), "kind");
  EXPECT_EQ(parse(res).at("error").as_string(), "invalid filter kind");
  // 200 code points of two bytes each are still 200.
  std::string umlauts;
  // %C3%A4 is one letter in two bytes. A limit counted in bytes would see 400 and refuse the query
  // instead of answering with an empty list.
  for (int i = 0; i < 200; ++i) umlauts += "%C3%A4";
  EXPECT_EQ(list("?q=" + umlauts), "");
  EXPECT_EQ(call("GET", "/api/v1/reports", {}).status, 401);
}

TEST_F(InboxAPI, PagingNeighboursAndCounts) {
  auto page = parse(call("GET", "/api/v1/reports?limit=3&offset=2", readToken_));
  // Offset 2 skips h and g, so the page starts with f, while total still counts all eight matches.
  EXPECT_EQ(page.at("total").as_int64(), 8);
  EXPECT_EQ(page.at("reports").as_array()[0].at("id").as_string(), rid('f'));
  // A limit of 0 and a negative offset are not refused; the answer falls back to a page with room
  // for all eight.
  EXPECT_EQ(parse(call("GET", "/api/v1/reports?limit=0&offset=-4", readToken_))
                .at("reports")
                .as_array()
                .size(),
            8u);
  auto empty = call("GET", "/api/v1/reports?kind=idea&project=2", readToken_);
  // The comparison is on the raw text: no match must give an empty array rather than null, and the
  // body ends in a newline.
  EXPECT_EQ(empty.body, "{\"reports\":[],\"total\":0}\n");

  struct Case {
    std::string path;
    std::string want;  // compact answer
  };
  // Neighbours are places in the filtered list, newest first. status=new gives g, f, a, so f has
  // index 1, the newer g as prev and the older a as next; at either end the missing neighbour is
  // an empty string. A report outside the filter, such as b, and a malformed id both get index -1
  // with status 200, and total still gives the length of the list.
  const std::vector<Case> cases = {
      {rid('g') + "/neighbors?status=new",
       R"({"index":0,"next":")" + rid('f') + R"(","prev":"","total":3})"},
      {rid('f') + "/neighbors?status=new",
       R"({"index":1,"next":")" + rid('a') + R"(","prev":")" + rid('g') + R"(","total":3})"},
      {rid('a') + "/neighbors?status=new",
       R"({"index":2,"next":"","prev":")" + rid('f') + R"(","total":3})"},
      {rid('b') + "/neighbors?status=new", R"({"index":-1,"next":"","prev":"","total":3})"},
      {"NOT-AN-ID/neighbors", R"({"index":-1,"next":"","prev":"","total":8})"},
  };
  for (const Case& c : cases) {
    auto res = call("GET", "/api/v1/reports/" + c.path, readToken_);
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.body, c.want + "\n") << c.path;
  }
  // An id that is not in the list is tolerated, but a bad filter value is still refused.
  EXPECT_EQ(call("GET", "/api/v1/reports/" + rid('a') + "/neighbors?kind=x", readToken_).status,
            400);
  // The count agrees with the new filter: g, f and a, without d, whose row says new but which
  // belongs to a ticket.
  EXPECT_EQ(call("GET", "/api/v1/reports/counts", readToken_).body, "{\"new\":3}\n");
}

TEST_F(InboxAPI, DateFiltersUseLocalMidnightAcrossDST) {
  const char* old = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the text that getenv points to. After that, old
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  // The rule string spells out the zone, so no installed zone data is needed: UTC+1, and UTC+2
  // from the last Sunday in March to the last Sunday in October. It applies to the whole process.
  // The checks up to the restore are EXPECTs, because an ASSERT that returned early would leave
  // the zone set for the tests that follow.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 31 March 2024 has 23 hours in this zone.
  EXPECT_EQ(server::localMidnight("2024-03-31", 0), 1711839600);
  // The second argument adds calendar days, not seconds. The two midnights are 82800 seconds
  // apart, and adding 86400 would land an hour late.
  EXPECT_EQ(server::localMidnight("2024-03-31", 1), 1711922400);
  EXPECT_EQ(server::localMidnight("2024-12-31", 1), 1735686000);  // into the next year
  EXPECT_EQ(server::localMidnight("2024-02-29", 0), 1709161200);
  // A plain mktime would turn 29 February 2023 into 1 March, so such dates have to be caught. The
  // last string below has ten characters like a real date, so a check of the length alone would
  // let it through.
  EXPECT_FALSE(server::localMidnight("2023-02-29", 0));
  EXPECT_FALSE(server::localMidnight("2024-13-01", 0));
  EXPECT_FALSE(server::localMidnight("24-03-31xx", 0));

  // With the seeded reports gone, x and y are the only letters the date filters can return.
  run(app_.store(), "DELETE FROM reports");
  // 31 May 2024 23:59:59 and 1 June 00:00:00 local (CEST, UTC+2).
  add('x', "1, 'bug', 'new', NULL, ''", "last second", 1717192799);
  add('y', "1, 'bug', 'new', NULL, ''", "next day", 1717192800);
  // The to day counts in full: its last second, 1717192799, is in and the following midnight,
  // 1717192800, is out. from includes its own midnight, so no second is lost between two adjoining
  // ranges.
  EXPECT_EQ(list("?to=2024-05-31"), "x");
  EXPECT_EQ(list("?from=2024-06-01"), "y");
  EXPECT_EQ(list("?from=2024-05-31&to=2024-06-01"), "yx");
  // An empty TZ does not mean the same as an unset one, so the two cases are restored separately.
  // tzset then makes the C library read the variable again.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(InboxAPI, ReportDetailAndProjectList) {
  auto res = call("GET", "/api/v1/reports/" + rid('g'), readToken_);
  ASSERT_EQ(res.status, 200);
  auto r = parse(res).as_object();
  EXPECT_EQ(r.at("project_name").as_string(), "Blog");
  EXPECT_EQ(r.at("error_count").as_int64(), 1);
  EXPECT_TRUE(r.contains("context"));
  // contains is true even for a null value, so these checks demand that the keys are left out
  // altogether.
  EXPECT_FALSE(r.contains("resolved"));
  EXPECT_FALSE(r.contains("tester_ref"));
  // One id has a capital letter, one is too short and one is well formed but unknown. They get the
  // same code, so a malformed id looks like a missing report.
  for (std::string bad : {"r_aaaaaaaaaaaaaaaA", "r_aaaaaaaaaaaaaaa", "r_zzzzzzzzzzzzzzzz"})
    EXPECT_EQ(codeOf(call("GET", "/api/v1/reports/" + bad, readToken_)), "common.notFound") << bad;

  auto listed = parse(call("GET", "/api/v1/reports?project=2", readToken_));
  EXPECT_FALSE(listed.at("reports").as_array()[0].as_object().contains("context"));

  for (int i = 0; i < 60; ++i) {
    // Two letters number the ids, i / 26 and i % 26. The last one, i = 59, gives 2 and 7 and so
    // ends in "ch". Created from kNow on, all 60 are newer than the seeded reports and fill the
    // page of 50 alone.
    std::string id = "r_bbbbbbbbbbbbbb" + std::string(1, char('a' + i / 26)) +
                     std::string(1, char('a' + i % 26));
    run(app_.store(),
        "INSERT INTO reports (id, project_id, kind, name, comment, created_at) "
        "VALUES ('" +
            id + "', 1, 'bug', 'n', 'c', " + std::to_string(kNow + i) + ")");
  }
  auto page = parse(call("GET", "/api/v1/projects/1/reports", readToken_)).as_array();
  ASSERT_EQ(page.size(), 50u);
  EXPECT_EQ(page[0].at("id").as_string(), "r_bbbbbbbbbbbbbbch");  // the 60th, newest
  run(app_.store(),
      "INSERT INTO projects (id, name, key, created_at, updated_at) "
      "VALUES (3, 'Empty', 'k3', 1, 1)");
  // A project without reports gives an empty list, an unknown number is not found, and a value
  // that is no number is an invalid id.
  EXPECT_EQ(call("GET", "/api/v1/projects/3/reports", readToken_).body, "[]\n");
  EXPECT_EQ(codeOf(call("GET", "/api/v1/projects/9/reports", readToken_)), "common.notFound");
  EXPECT_EQ(codeOf(call("GET", "/api/v1/projects/x/reports", readToken_)), "common.invalidID");
}

TEST_F(InboxAPI, ScreenshotAnswersRangesAndConditions) {
  // Three leading bytes and 300 letters make 303 bytes: enough for the range 0-99, too few for one
  // that starts at 5000.
  std::string jpeg = "\xFF\xD8\xFF";
  for (int i = 0; i < 300; ++i) jpeg += char('A' + i % 26);
  run(app_.store(), "UPDATE reports SET screenshot = 'screenshot.jpg' WHERE id = '" + rid('a') +
                        "'; UPDATE reports SET screenshot = 'screenshot.gif' WHERE id = '" +
                        rid('b') +
                        "'; UPDATE reports SET screenshot = 'screenshot.png' WHERE "
                        "id = '" +
                        rid('c') + "'");
  writeFile(dir('a') / "screenshot.jpg", jpeg);
  writeFile(dir('b') / "screenshot.gif", "GIF89a");
  const std::string path = "/api/v1/reports/" + rid('a') + "/screenshot";

  auto whole = call("GET", path, readToken_);
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, jpeg);
  EXPECT_EQ(whole.header("Content-Type"), "image/jpeg");
  // The file name offered to the client is built from the report id, not from the stored name
  // screenshot.jpg.
  EXPECT_EQ(whole.header("Content-Disposition"), "attachment; filename=\"" + rid('a') + ".jpg\"");
  EXPECT_EQ(whole.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(whole.header("Cache-Control"), "private, max-age=3600");
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(jpeg.size()));
  EXPECT_FALSE(whole.has("Last-Modified"));

  struct Case {
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  // Both ends of a range are included, so 0-99 is 100 bytes, and -3 means the last three. An
  // If-Range tag that does not match drops the range and brings the whole file. If-Modified-Since
  // has no effect, in keeping with the absent Last-Modified header, while If-None-Match with a
  // star matches any existing file and gives 304.
  const std::vector<Case> cases = {
      {{"Range: bytes=0-99"}, 206, jpeg.substr(0, 100)},
      {{"Range: bytes=-3"}, 206, jpeg.substr(jpeg.size() - 3)},
      {{"Range: bytes=0-99", "If-Range: \"some-tag\""}, 200, jpeg},
      {{"If-Modified-Since: Sun, 06 Nov 2044 08:49:37 GMT"}, 200, jpeg},
      {{"If-None-Match: *"}, 304, ""},
      {{"Range: bytes=5000-"}, 416, ""},
  };
  for (const Case& c : cases) {
    auto res = call("GET", path, with(readToken_, c.headers));
    EXPECT_EQ(res.status, c.status) << c.headers[0];
    if (c.status != 416) {
      EXPECT_EQ(res.body, c.body) << c.headers[0];
    }
  }
  auto part = call("GET", path, with(readToken_, {"Range: bytes=0-99"}));
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-99/" + std::to_string(jpeg.size()));

  for (char c : {'b', 'c', 'd'})  // outside the table, file gone, none stored
    EXPECT_EQ(codeOf(call("GET", "/api/v1/reports/" + rid(c) + "/screenshot", readToken_)),
              "common.notFound")
        << c;
}

TEST_F(InboxAPI, RecordingIsSentAsStored) {
  // The explicit length keeps the fourth byte, a NUL that would otherwise end the string. The text
  // after it is no valid gzip data, so the answer can only match if the file is passed on without
  // being unpacked.
  const std::string gz = std::string("\x1f\x8b\x08\x00", 4) + "stored-bytes";
  run(app_.store(), "UPDATE reports SET replay = 'replay.json.gz' WHERE id IN ('" + rid('a') +
                        "', '" + rid('b') + "')");
  writeFile(dir('a') / "replay.json.gz", gz);
  auto res = call("GET", "/api/v1/reports/" + rid('a') + "/replay", readToken_);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, gz);
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_EQ(res.header("Content-Encoding"), "gzip");
  EXPECT_EQ(res.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(res.header("Content-Security-Policy"), "sandbox");
  for (char c : {'b', 'c'})  // file removed by hand; no recording
    EXPECT_EQ(codeOf(call("GET", "/api/v1/reports/" + rid(c) + "/replay", readToken_)),
              "common.notFound");
}

TEST_F(InboxAPI, NotesWithTheOwnerRule) {
  const std::string notes = "/api/v1/reports/" + rid('a') + "/notes";
  EXPECT_EQ(call("GET", notes, readToken_).body, "[]\n");
  auto added = call("POST", notes, ann_, R"({"text":"  first look  "})");
  ASSERT_EQ(added.status, 201) << added.body;
  const auto note = parse(added).as_object();
  // Blanks around the text are cut off; a text of nothing but blanks is refused in the table
  // below.
  EXPECT_EQ(note.at("text").as_string(), "first look");
  EXPECT_EQ(note.at("author").as_string(), "ann");
  EXPECT_FALSE(note.contains("updated_at"));
  EXPECT_FALSE(note.contains("from"));
  const std::string mine = "/api/v1/notes/" + std::to_string(note.at("id").as_int64());

  struct Case {
    std::string method, path;
    std::vector<std::string> caller;
    std::string body;
    int status;
    std::string code;
  };
  // A note may have up to 10000 characters. This one is accepted and stays stored, so it counts in
  // the timeline further down.
  const std::string ok10000 = R"({"text":")" + std::string(10000, 'n') + "\"}";
  const std::string long10001 = R"({"text":")" + std::string(10001, 'n') + "\"}";
  const std::vector<Case> cases = {
      {"POST", notes, ann_, R"({"text":" \t "})", 400, "note.textRequired"},
      {"POST", notes, ann_, ok10000, 201, ""},
      {"POST", notes, ann_, long10001, 400, "note.tooLong"},
      {"POST", notes, writeToken_, R"({"text":"x"})", 401, "auth.sessionRequired"},
      {"POST", "/api/v1/reports/r_zzzzzzzzzzzzzzzz/notes", ann_, R"({"text":"x"})", 404,
       "common.notFound"},
      {"PUT", mine, bob_, R"({"text":"x"})", 403, "note.notOwn"},
      {"DELETE", mine, bob_, "", 403, "note.notOwn"},
      {"PUT", "/api/v1/notes/abc", ann_, R"({"text":"x"})", 400, "common.invalidID"},
      {"PUT", "/api/v1/notes/999", ann_, R"({"text":"x"})", 404, "common.notFound"},
  };
  for (const Case& c : cases) {
    auto res = call(c.method, c.path, c.caller, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 20);
    if (!c.code.empty()) {
      EXPECT_EQ(codeOf(res), c.code) << c.method << " " << c.path;
    }
  }

  auto changed = call("PUT", mine, ann_, R"({"text":"second look"})");
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(parse(changed).at("updated_at").as_int64(), kNow);

  // A reply keeps the mail's 5000 limit; one written by a token is anyone's.
  run(app_.store(),
      "INSERT INTO report_notes (id, report_id, kind, user_id, author, text, "
      "created_at) VALUES (500, '" +
          rid('a') +
          "', 'reply', NULL, 'Token: ci', "
          "'hello', 1)");
  // 5001 characters are one too many for a reply but fit an ordinary note, so the same body is
  // refused for note 500 and accepted for Ann's. The reply's user_id is NULL, so the owner rule
  // that stops Bob elsewhere does not apply to it.
  const std::string t5001 = R"({"text":")" + std::string(5001, 'r') + "\"}";
  EXPECT_EQ(codeOf(call("PUT", "/api/v1/notes/500", bob_, t5001)), "reply.tooLong");
  EXPECT_EQ(call("PUT", mine, ann_, t5001).status, 200);
  EXPECT_EQ(call("PUT", "/api/v1/notes/500", bob_, R"({"text":"edited"})").status, 200);

  // Status history is in the list but cannot be changed.
  ASSERT_EQ(
      call("PATCH", "/api/v1/reports/" + rid('a'), writeToken_, R"({"status":"done"})").status,
      200);
  auto timeline = parse(call("GET", notes, readToken_)).as_array();
  // The four entries are Ann's first note, the one of 10000 characters, reply 500 and the status
  // change just made, which comes last.
  ASSERT_EQ(timeline.size(), 4u);
  const auto& status = timeline[3].as_object();
  EXPECT_EQ(status.at("kind").as_string(), "status");
  EXPECT_EQ(status.at("author").as_string(), "Token: ci");
  EXPECT_TRUE(status.at("user_id").is_null());
  EXPECT_EQ(status.at("from").as_string(), "new");
  EXPECT_EQ(status.at("to").as_string(), "done");
  EXPECT_FALSE(status.contains("text"));
  const std::string statusPath = "/api/v1/notes/" + std::to_string(status.at("id").as_int64());
  // A status entry answers 404 as if it did not exist, not 403 as another person's note does.
  EXPECT_EQ(call("PUT", statusPath, ann_, R"({"text":"x"})").status, 404);
  EXPECT_EQ(call("DELETE", statusPath, ann_).status, 404);

  EXPECT_EQ(call("DELETE", mine, ann_).status, 204);
  EXPECT_EQ(call("DELETE", mine, ann_).status, 404);
}

TEST_F(InboxAPI, StatusChangesOneByOneAndInBulk) {
  const std::string a = "/api/v1/reports/" + rid('a');
  auto same = call("PATCH", a, writeToken_, "{}");
  ASSERT_EQ(same.status, 200);
  // Still 0, so an empty change is answered without touching the row. A null status counts as
  // absent in the same way, and neither leaves an entry in the history.
  EXPECT_EQ(parse(same).at("updated_at").as_int64(), 0);
  EXPECT_EQ(call("PATCH", a, writeToken_, R"({"status":null})").status, 200);
  EXPECT_EQ(call("PATCH", "/api/v1/reports/r_zzzzzzzzzzzzzzzz", writeToken_, "{}").status, 404);
  EXPECT_EQ(scalar(app_.store(), "SELECT count(*) FROM report_notes"), "0");
  // "ticket" is a value to filter by, but it cannot be set as a status.
  EXPECT_EQ(codeOf(call("PATCH", a, writeToken_, R"({"status":"ticket"})")),
            "report.statusInvalid");
  EXPECT_EQ(call("PATCH", a, readToken_, R"({"status":"done"})").status, 403);
  auto done = call("PATCH", a, ann_, R"({"status":"done"})");
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(parse(done).at("status").as_string(), "done");
  EXPECT_TRUE(parse(done).as_object().contains("context"));

  auto bulk = [&](const std::string& body) {
    return call("POST", "/api/v1/reports/bulk", writeToken_, body);
  };
  std::string many = "[";
  // The same id 501 times: the limit applies to the list as sent, before repeated ids are merged.
  for (int i = 0; i < 501; ++i) many += std::string(i ? "," : "") + "\"" + rid('a') + "\"";
  many += "]";
  struct Case {
    std::string body;
    std::string error;
  };
  // The bad ids have, in turn, a capital letter, the digits 1 and 8, which the base32 alphabet
  // lacks, and one letter too many. Each refusal carries params.max, even where the number of ids
  // was not the problem.
  const std::vector<Case> refusals = {
      {R"({"ids":[],"action":"status","status":"done"})", "1 to 500 report ids required"},
      {R"({"ids":)" + many + R"(,"action":"status","status":"done"})",
       "1 to 500 report ids required"},
      {R"({"ids":["r_aaaaaaaaaaaaaaaA"],"action":"delete"})", "invalid report id"},
      {R"({"ids":["r_aaaaaaaaaaaaaaa1"],"action":"delete"})", "invalid report id"},
      {R"({"ids":["r_aaaaaaaaaaaaaaa8"],"action":"delete"})", "invalid report id"},
      {R"({"ids":["r_aaaaaaaaaaaaaaaaa"],"action":"delete"})", "invalid report id"},
      {R"({"ids":[")" + rid('a') + R"("],"action":"archive"})", "action must be status or delete"},
  };
  for (const Case& c : refusals) {
    auto res = bulk(c.body);
    EXPECT_EQ(res.status, 400) << c.body.substr(0, 60);
    EXPECT_EQ(codeOf(res), "report.bulkInvalid");
    EXPECT_EQ(parse(res).at("error").as_string(), c.error);
    EXPECT_EQ(parse(res).at("params").at("max").as_int64(), 500);
  }

  // A missing id rolls the whole change back.
  auto missing = bulk(R"({"ids":[")" + rid('f') +
                      R"(","r_zzzzzzzzzzzzzzzz"],"action":"status",)"
                      R"("status":"discarded"})");
  EXPECT_EQ(missing.status, 404);
  // f is valid and stands first in the list, so its unchanged status shows that the call takes
  // effect as a whole or not at all.
  EXPECT_EQ(scalar(app_.store(), "SELECT status FROM reports WHERE id = '" + rid('f') + "'"),
            "new");
  auto changed = bulk(R"({"ids":[")" + rid('a') + R"(",")" + rid('f') + R"(",")" + rid('f') +
                      R"(",")" + rid('g') + R"("],"action":"status","status":"done"})");
  // a is done already and f is listed twice, so only f and g change.
  EXPECT_EQ(changed.body, "{\"changed\":2}\n");
  EXPECT_EQ(codeOf(bulk(R"({"ids":[")" + rid('a') + R"("],"action":"status","status":"x"})")),
            "report.statusInvalid");
  // One entry is from Ann's change of a, and one each for f and g from the bulk call. The refused
  // and rolled-back calls left none.
  EXPECT_EQ(scalar(app_.store(), "SELECT count(*) FROM report_notes WHERE kind = 'status'"), "3");
}

TEST_F(InboxAPI, DeletionsRemoveRowsFilesAndLogPerProject) {
  // The screenshot column stays unset, so the removal has to go by the report's directory and not
  // by stored file names.
  for (char c : {'a', 'b', 'f'}) writeFile(dir(c) / "screenshot.png", "x");
  auto res = call("POST", "/api/v1/reports/bulk", ann_,
                  R"({"ids":[")" + rid('f') + R"(","r_zzzzzzzzzzzzzzzz",")" + rid('a') + R"(",")" +
                      rid('g') + R"(",")" + rid('a') + R"("],"action":"delete"})");
  ASSERT_EQ(res.status, 200) << res.body;
  // Unlike a status change, a deletion passes over an unknown id. f, a and g count once each,
  // although a is sent twice.
  EXPECT_EQ(res.body, "{\"changed\":3}\n");
  EXPECT_FALSE(std::filesystem::exists(dir('a')));
  EXPECT_FALSE(std::filesystem::exists(dir('f')));
  EXPECT_TRUE(std::filesystem::exists(dir('b')));

  const std::string b = "/api/v1/reports/" + rid('b');
  EXPECT_EQ(call("DELETE", b, writeToken_).status, 204);
  EXPECT_FALSE(std::filesystem::exists(dir('b')));
  EXPECT_EQ(call("DELETE", b, writeToken_).status, 404);
  EXPECT_EQ(codeOf(call("DELETE", "/api/v1/reports/R_bad", writeToken_)), "common.notFound");

  auto log = parse(call("GET", "/api/v1/deletions", readToken_)).as_array();
  // The bulk call names f first, so project 2 with f and g became entry 1 and project 1 with a
  // became entry 2; deleting b added entry 3. The list runs backwards, from 3 to 1.
  ASSERT_EQ(log.size(), 3u);
  // Same second: the later entry first; the bulk call's projects in the order of their first id.
  EXPECT_EQ(bj::serialize(log[0]),
            R"({"id":3,"project_id":1,"project_name":"Shop","count":1,"reason":"manual",)"
            R"("deleted_by":"Token: ci","deleted_at":1700000000})");
  EXPECT_EQ(log[1].at("project_id").as_int64(), 1);
  EXPECT_EQ(log[1].at("count").as_int64(), 1);
  EXPECT_EQ(log[1].at("deleted_by").as_string(), "ann");
  EXPECT_EQ(log[2].at("project_id").as_int64(), 2);
  EXPECT_EQ(log[2].at("count").as_int64(), 2);
  EXPECT_EQ(parse(call("GET", "/api/v1/deletions?project=2", readToken_)).as_array().size(), 1u);
  // Here a project value that is no whole number is ignored and all entries are listed, whereas
  // the report list refuses project=abc. 2x must not be read as 2.
  EXPECT_EQ(parse(call("GET", "/api/v1/deletions?project=abc", readToken_)).as_array().size(), 3u);
  EXPECT_EQ(parse(call("GET", "/api/v1/deletions?project=2x", readToken_)).as_array().size(), 3u);
  EXPECT_EQ(call("GET", "/api/v1/deletions?project=7", readToken_).body, "[]\n");
}

}  // namespace
}  // namespace tvn
