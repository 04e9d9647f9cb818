/*
 * Drives the routes that read and change captured errors: the filtered list, counts, one group
 * with its examples and recording, status and ticket changes, bulk changes and the release pages.
 * Each test gets its own live app with one project and two tokens, then puts rows straight into
 * the store or sends a real error through the public route. Requests go over HTTP, and their
 * effect is checked both in the answer and with SQL on the same store. Within a test the order
 * matters, because later steps build on the rows and statuses that earlier ones left.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts_support.h"
#include "intake_support.h"
#include "server/core/error_files.h"
#include "store/projects/project.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using test::errorCode;
using test::formType;
using test::kMap;
using test::kSiteOrigin;
using test::multipartBody;
using test::parse;
using testing::run;
using testing::scalar;
namespace bj = boost::json;

// The first frame resolves through kMap, the second names a script no map has.
const std::string kStack =
    "Error: boom\n    at f (https://shop.example/assets/app.js:2:1)\n"
    "    at h (https://shop.example/assets/other.js:9:9)";

// Unix seconds of a local wall-clock time.
std::int64_t localTime(int y, int mon, int d, int h, int min) {
  // Years count from 1900 and months from 0, so 2026-03-31 becomes tm_year 126, tm_mon 2, tm_mday
  // 31.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  // A negative value lets mktime work out whether daylight saving applies on that date; a fixed 0
  // would shift summer times by an hour.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// Keeps the order of the page, so comparing the result with an expected list checks the sorting as
// well as the selection.
std::vector<std::int64_t> groupIDs(const bj::value& page) {
  std::vector<std::int64_t> ids;
  for (const bj::value& g : page.at("groups").as_array()) ids.push_back(g.at("id").as_int64());
  return ids;
}

// Sends requests with the write token unless a test names another one, and offers direct SQL for
// set-up and for checks.
class ErrorViewsAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = test::makeProject(app_.store(), [](Project& p) {
      p.features.error_capture = true;
      p.replay = true;
    });
    // The token's name matters: the history records "Token: ci" as the author of a change made
    // with it.
    token_ = test::bearerFor(app_.store(), "ci", true);
    readOnly_ = test::bearerFor(app_.store(), "viewer", false);
    pid_ = std::to_string(project_.id);
  }

  // Inserts a group directly, without an occurrence, event or release row behind it. The title
  // goes into the SQL unescaped, so it must not contain a single quote. First and last sighting
  // are the same moment, the fingerprint is derived from the id to keep groups apart, and the
  // status is left to the column's default, which the tests expect to be open.
  void group(std::int64_t id, const std::string& title, std::int64_t lastSeen,
             std::int64_t count = 1, const std::string& firstRelease = "") {
    run(app_.store(),
        "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, count, first_seen, "
        "last_seen, first_release, created_at, updated_at) VALUES (" +
            std::to_string(id) + ", " + pid_ + ", 'fp" + std::to_string(id) + "', 'error', '" +
            title + "', " + std::to_string(count) + ", " + std::to_string(lastSeen) + ", " +
            std::to_string(lastSeen) + ", '" + firstRelease + "', 1, 1)");
  }

  // An empty auth stands for the write token, so a request without any credentials cannot be made
  // through this helper.
  test::RawResponse get(const std::string& path, const std::string& auth = "") {
    return app_.call("GET", path, {auth.empty() ? token_ : auth});
  }
  test::RawResponse send(const std::string& method, const std::string& path,
                         const std::string& body, const std::string& auth = "") {
    return app_.call(method, path, {"Content-Type: application/json", auth.empty() ? token_ : auth},
                     body);
  }
  std::string q(const std::string& sql) { return scalar(app_.store(), sql); }

  test::LiveApp app_;
  Project project_;
  // The project id as text, ready to be joined into SQL and paths.
  std::string pid_;
  // Both tokens are whole header lines and go into the header list as they are.
  std::string token_;
  std::string readOnly_;
};

// A filter that cannot be read is dropped and the answer stays 200, whereas a readable one that
// matches nothing gives an empty page. Groups 1 and 2 lie one minute apart on either side of local
// midnight, which makes the day bounds exact.
TEST_F(ErrorViewsAPI, ListReadsItsFiltersLeniently) {
  group(1, "Loaded 50% of data", localTime(2026, 3, 31, 23, 59));
  group(2, "Loaded 500 rows", localTime(2026, 4, 1, 0, 0));
  group(3, "a_b failed", localTime(2026, 3, 30, 12, 0));
  // Only group 1 gets a release, which leaves 2 and 3 for the "~" filter, the one for groups
  // without a release.
  run(app_.store(), "INSERT INTO error_group_releases VALUES (1, '1.0', 1, 1, 1)");
  // Without a status filter the ignored group is still listed, so 3 stays in the full result.
  run(app_.store(), "UPDATE error_groups SET status = 'ignored' WHERE id = 3");

  struct Case {
    std::string query;
    std::vector<std::int64_t> want;
  };
  // Newest first is 2, 1, 3. The search text is taken literally: "50%25" decodes to "50%" and must
  // find only "Loaded 50% of data", whereas a percent sign working as a wildcard would also match
  // "Loaded 500 rows". "A_B" finds "a_b failed", so case is ignored. An unknown project id or
  // status is a valid filter with no matches, unlike "abc" as a project, which is no filter.
  const Case cases[] = {
      {"", {2, 1, 3}},
      {"?to=2026-03-31", {1, 3}},  // the whole named day, not the next midnight
      {"?from=2026-04-01", {2}},
      {"?from=2026-03-31&to=2026-03-31", {1}},
      {"?from=01.04.2026", {2, 1, 3}},  // not a date: no bound
      {"?to=2026-02-30", {2, 1, 3}},
      {"?project=abc", {2, 1, 3}},
      {"?project=" + std::to_string(project_.id + 1), {}},
      {"?status=closed", {}},
      {"?status=ignored", {3}},
      {"?release=~", {2, 3}},
      {"?release=1.0", {1}},
      {"?q=50%25", {1}},
      {"?q=A_B", {3}},
      {"?q=%00", {}},  // a NUL is searched for like any other character
      {"?q=50%00", {}},
      {"?sort=xyz&limit=abc&offset=-4", {2, 1, 3}},
      {"?limit=1&offset=1", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = get("/api/v1/errors" + c.query);
    ASSERT_EQ(res.status, 200) << res.body;
    const bj::value page = parse(res);
    EXPECT_EQ(groupIDs(page), c.want);
    // The total counts the matches before paging, so it equals the number of listed ids except in
    // the paged case: one id listed, three in total, checked after the loop.
    if (c.query != "?limit=1&offset=1") {
      EXPECT_EQ(page.at("total").as_int64(), static_cast<std::int64_t>(c.want.size()));
    }
  }
  EXPECT_EQ(parse(get("/api/v1/errors?limit=1&offset=1")).at("total").as_int64(), 3);
}

// An empty list of release names is the JSON value null, not an empty array, both before any
// release exists and for a project that has none.
TEST_F(ErrorViewsAPI, CountsAndReleaseNames) {
  auto res = get("/api/v1/errors/releases");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "null\n");
  group(1, "a", 100);
  group(2, "b", 100);
  run(app_.store(),
      "UPDATE error_groups SET status = 'resolved' WHERE id = 2;"
      "INSERT INTO error_group_releases VALUES (1, '1.0', 1, 1, 10), (1, '2.0', 1, 1, 20)");
  // Group 2 was resolved above, so one of the two groups is left to count.
  EXPECT_EQ(get("/api/v1/errors/counts").body, "{\"open\":1}\n");
  EXPECT_EQ(get("/api/v1/errors/releases?project=" + pid_).body, "[\"2.0\",\"1.0\"]\n");
  // A malformed project is ignored and gives the same names as no filter; the unknown id below
  // filters everything out.
  EXPECT_EQ(get("/api/v1/errors/releases?project=x").body, "[\"2.0\",\"1.0\"]\n");
  EXPECT_EQ(get("/api/v1/errors/releases?project=" + std::to_string(project_.id + 1)).body,
            "null\n");
}

// Takes one real error through upload, intake and viewing, then adds a hand-made example that
// differs in its release and in having no recorded replay.
TEST_F(ErrorViewsAPI, DetailExamplesFramesAndRecording) {
  // The map is uploaded for release 1.0, the same release the error below names; the script path
  // /assets/app.js ties it to the first frame.
  ASSERT_EQ(app_.call("POST", "/api/v1/projects/" + pid_ + "/sourcemaps?release=1.0",
                      {formType(), token_},
                      multipartBody({{"file", std::string(kMap), "/assets/app.js.map"}}))
                .status,
            201);
  bj::object err{{"kind", "error"}, {"message", "boom"}, {"stack", kStack}, {"release", "1.0"}};
  auto sent =
      app_.call("POST", test::reportsPath(project_.key, "errors"),
                {formType(), "Origin: " + kSiteOrigin, "X-Forwarded-For: 203.0.113.5"},
                multipartBody({{"error", bj::serialize(err)}, {"replay", test::tinyReplay()}}));
  ASSERT_EQ(sent.status, 204) << sent.body;
  // Intake answers 204 without a body, so the ids come from the store. Each table holds a single
  // row at this point, which is why no condition is needed.
  const std::string gid = q("SELECT id FROM error_groups");
  const std::string eid = q("SELECT id FROM error_events");

  auto res = get("/api/v1/errors/" + gid);
  ASSERT_EQ(res.status, 200) << res.body;
  const bj::object detail = parse(res).as_object();
  EXPECT_EQ(detail.at("max_examples").as_int64(), 20);
  EXPECT_EQ(detail.at("group").at("count").as_int64(), 1);
  ASSERT_EQ(detail.at("days").as_array().size(), 1u);
  // Today is the last of the 30 days.
  const std::string today(detail.at("days").at(0).at("day").as_string());
  // The span includes both ends, so its first day lies 29 days before the last. mktime normalises
  // a day of zero or less: 2026-03-10 becomes March -19, which is February 9. Noon keeps a clock
  // change in between from moving the result to a neighbouring date.
  std::tm tm{};
  strptime(today.c_str(), "%Y-%m-%d", &tm);
  tm.tm_mday -= 29;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const std::time_t back = std::mktime(&tm);
  char since[16];
  std::strftime(since, sizeof since, "%Y-%m-%d", std::localtime(&back));
  EXPECT_EQ(detail.at("since").as_string(), since);
  ASSERT_EQ(detail.at("events").as_array().size(), 1u);
  // The list of examples leaves the context out; only the request for a single example carries it.
  EXPECT_FALSE(detail.at("events").at(0).as_object().contains("context"));
  EXPECT_EQ(detail.at("releases").at(0).at("release").as_string(), "1.0");

  // The example: context and frames, the unresolved frame with its raw place only.
  res = get("/api/v1/errors/" + gid + "/events/" + eid);
  ASSERT_EQ(res.status, 200) << res.body;
  const bj::object ev = parse(res).as_object();
  EXPECT_TRUE(ev.contains("context"));
  ASSERT_TRUE(ev.contains("frames")) << res.body;
  const bj::array& frames = ev.at("frames").as_array();
  // Frames keep the order of the stack, so index 0 is the app.js frame that the map resolves and
  // index 1 the other.js frame.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].at("original").at("source").as_string(), "src/a.ts");
  EXPECT_FALSE(frames[1].as_object().contains("original"));

  // The recording as stored.
  std::ifstream in(errorDir(app_.dataDir(), std::stoll(eid)) / "replay.json.gz", std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of reading the file.
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  res = get("/api/v1/errors/" + gid + "/events/" + eid + "/replay");
  ASSERT_EQ(res.status, 200);
  // The stored gzip bytes are sent unchanged and the test client does not unpack them, so they can
  // be compared directly.
  EXPECT_EQ(res.body, stored);
  EXPECT_EQ(res.header("Content-Encoding"), "gzip");
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_EQ(res.header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(res.header("Cache-Control"), "private, max-age=3600");
  EXPECT_EQ(res.header("Vary"), "Accept-Encoding");

  // A second example in a release without maps: no frames; no recording
  // column, so 404 even with a file in its directory.
  run(app_.store(), "INSERT INTO error_events (group_id, created_at, release, stack) VALUES (" +
                        gid + ", 5, '2.0', '" + kStack + "')");
  const std::string bare = q("SELECT MAX(id) FROM error_events");
  std::filesystem::create_directories(errorDir(app_.dataDir(), std::stoll(bare)));
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // the replay is requested.
  std::ofstream(errorDir(app_.dataDir(), std::stoll(bare)) / "replay.json.gz") << stored;
  res = get("/api/v1/errors/" + gid + "/events/" + bare);
  ASSERT_EQ(res.status, 200);
  EXPECT_FALSE(parse(res).as_object().contains("frames"));
  EXPECT_EQ(get("/api/v1/errors/" + gid + "/events/" + bare + "/replay").status, 404);

  // The example through another group, and malformed or unknown ids.
  group(99, "other", 1);
  struct Case {
    std::string path;
    int status;
    const char* code;
  };
  // Text and 0 are malformed ids and give 400; a well-formed id that names nothing gives 404.
  const Case cases[] = {
      {"/api/v1/errors/99/events/" + eid, 404, "common.notFound"},
      {"/api/v1/errors/99/events/" + eid + "/replay", 404, "common.notFound"},
      {"/api/v1/errors/abc", 400, "common.invalidID"},
      {"/api/v1/errors/0", 400, "common.invalidID"},
      {"/api/v1/errors/12345", 404, "common.notFound"},
      {"/api/v1/errors/" + gid + "/events/x", 400, "common.invalidID"},
  };
  for (const Case& c : cases) {
    auto r = get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(errorCode(r), c.code) << c.path;
  }
}

// The cases run in order against the same group, so each expected status is also the starting
// point of the next case.
TEST_F(ErrorViewsAPI, PatchStatusAndTicket) {
  group(1, "a", 100);
  run(app_.store(),
      "INSERT INTO tickets (id, project_id, title, created_at, updated_at) VALUES (7, " + pid_ +
          ", 'Fix', 1, 1)");
  const std::string path = "/api/v1/errors/1";

  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* code;
    // The stored status after the request, checked for refused requests too.
    const char* statusAfter;
  };
  // Ticket 7 exists, yet "7" as text is answered like a missing ticket. A member named "Status" is
  // not recognised, so that request succeeds and leaves the group resolved.
  const Case cases[] = {
      {"ticket missing, status still set", R"({"status":"resolved","ticket_id":999999})", 404,
       "common.notFound", "resolved"},
      {"member names are exact", R"({"Status":"open"})", 200, "", "resolved"},
      {"capitalised status", R"({"status":"Open"})", 400, "error.statusInvalid", "resolved"},
      {"status not a string", R"({"status":1})", 400, "error.statusInvalid", "resolved"},
      {"ticket as text names none", R"({"ticket_id":"7"})", 404, "common.notFound", "resolved"},
      {"link", R"({"status":"ignored","ticket_id":7})", 200, "", "ignored"},
      {"not JSON", "{", 400, "common.invalidJSON", "ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = send("PATCH", path, c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(errorCode(res), c.code);
    EXPECT_EQ(q("SELECT status FROM error_groups WHERE id = 1"), c.statusAfter);
  }
  // An empty object changes nothing and returns the group as it stands: still linked by the last
  // successful case, and without a resolution time because its status is now ignored.
  auto linked = parse(send("PATCH", path, "{}")).as_object();
  EXPECT_EQ(linked.at("ticket_id").as_int64(), 7);
  EXPECT_EQ(linked.at("ticket_title").as_string(), "Fix");
  EXPECT_FALSE(linked.contains("resolved_at"));

  // An explicit null removes the link, while leaving the member out, as above, keeps it.
  auto unlinked = send("PATCH", path, R"({"ticket_id":null})");
  ASSERT_EQ(unlinked.status, 200);
  EXPECT_TRUE(parse(unlinked).at("ticket_id").is_null());
  // The newest ticket entry goes from "7" to an empty value, hence nothing between ">" and "|".
  EXPECT_EQ(q("SELECT from_value || '>' || to_value || '|' || author FROM error_group_history "
              "WHERE kind = 'ticket' ORDER BY id DESC LIMIT 1"),
            "7>|Token: ci");

  // Writes need write access.
  EXPECT_EQ(send("PATCH", path, R"({"status":"open"})", readOnly_).status, 403);
  EXPECT_EQ(get(path, readOnly_).status, 200);

  // A database failure in the status step is the server's, never a 400 with its text.
  run(app_.store(),
      "CREATE TRIGGER no_history BEFORE INSERT ON error_group_history "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  // The group is ignored at this point, so open is a real change and has to write a history row,
  // which the trigger aborts.
  auto failed = send("PATCH", path, R"({"status":"open"})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(errorCode(failed), "common.internalError");
  EXPECT_EQ(failed.body.find("disk says no"), std::string::npos);
  // The status and its history row stand or fall together: the failed insert leaves the old status
  // in place.
  EXPECT_EQ(q("SELECT status FROM error_groups WHERE id = 1"), "ignored");
}

// A bulk change is all or nothing: one unknown id among valid ones must leave every group
// untouched. Five open groups exist throughout.
TEST_F(ErrorViewsAPI, BulkStatusLimitsAndRollback) {
  for (int i = 1; i <= 5; ++i) group(i, "g", 100);
  // Both ends are included, so ids(1, 4) gives four ids.
  auto ids = [](int from, int to) {
    bj::array a;
    for (int i = from; i <= to; ++i) a.emplace_back(i);
    return a;
  };
  auto body = [](const bj::array& list, const char* status) {
    return bj::serialize(bj::object{{"ids", list}, {"status", status}});
  };
  bj::array many = ids(1, 500);
  bj::array tooMany = many;
  tooMany.emplace_back(1);  // duplicates count
  // Four valid ids come before the unknown one, so changes already made for them would show up if
  // they were not undone.
  bj::array fifthMissing = ids(1, 4);
  fifthMissing.emplace_back(99);

  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* code;
  };
  // 501 entries are refused for their number although only 500 differ. Exactly 500 pass that check
  // and fail later, with 404, because only ids 1 to 5 exist.
  const Case cases[] = {
      {"501 ids", body(tooMany, "ignored"), 400, "common.invalidID"},
      {"no ids", body({}, "ignored"), 400, "common.invalidID"},
      {"ids missing", R"({"status":"ignored"})", 400, "common.invalidID"},
      {"500 ids, unknown among them", body(many, "ignored"), 404, "common.notFound"},
      {"fifth id missing", body(fifthMissing, "ignored"), 404, "common.notFound"},
      {"bad status", body(ids(1, 2), "Resolved"), 400, "error.statusInvalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = send("POST", "/api/v1/errors/bulk", c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(errorCode(res), c.code);
    // Checked after each refusal, so a partial change is noticed in the case that caused it.
    EXPECT_EQ(q("SELECT COUNT(*) FROM error_groups WHERE status = 'open'"), "5");
  }
  // Both the list and the status are invalid here, and the message shows that the ids are checked
  // first.
  EXPECT_EQ(parse(send("POST", "/api/v1/errors/bulk", body({}, ""))).at("error").as_string(),
            "ids required");

  auto res = send("POST", "/api/v1/errors/bulk", body(ids(1, 3), "ignored"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "{\"changed\":3}\n");
  // Groups that already have the status are not counted again and get no new history row, so the
  // three rows below all come from the first request.
  res = send("POST", "/api/v1/errors/bulk", body(ids(1, 3), "ignored"));
  EXPECT_EQ(res.body, "{\"changed\":0}\n");
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_history"), "3");
}

// Covers the release list, the comparison, the detail page and notes. In queries and note bodies
// "~" names the group of entries without a release, which the list shows under an empty name.
TEST_F(ErrorViewsAPI, ReleaseRoutes) {
  const std::string base = "/api/v1/projects/" + pid_ + "/releases";
  EXPECT_EQ(get(base).body, "{\"releases\":[]}\n");

  // 1.0: one occurrence of group 1 by three users; 2.0: five of group 1, none
  // known, and group 2 new there. One report without release.
  group(1, "a", 100, 6, "1.0");
  group(2, "b", 200, 1, "2.0");
  run(app_.store(),
      "INSERT INTO error_group_releases VALUES (1, '1.0', 1, 100, 100), (1, '2.0', 5, 200, 200), "
      "(2, '2.0', 1, 200, 200);"
      "INSERT INTO error_release_users (project_id, release, user_key) VALUES (" +
          pid_ + ", '1.0', 'a'), (" + pid_ + ", '1.0', 'b'), (" + pid_ +
          ", '1.0', 'c');"
          "INSERT INTO reports (id, project_id, kind, name, comment, created_at) VALUES "
          "('r_aaaaaaaaaaaaaaaa', " +
          pid_ + ", 'bug', 'n', 'c', 50)");
  // The report without a release adds the third entry, and it comes last.
  auto list = parse(get(base)).at("releases").as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].at("release").as_string(), "2.0");
  EXPECT_EQ(list[2].at("release").as_string(), "");

  auto cmp = get(base + "/compare?a=1.0&b=2.0");
  ASSERT_EQ(cmp.status, 200) << cmp.body;
  const bj::object c = parse(cmp).as_object();
  ASSERT_EQ(c.at("both").as_array().size(), 1u);
  // A rate is occurrences per known user, rounded to two places: 1 / 3 gives 0.33. With no known
  // users there is nothing to divide by, and the count of 5 stands as it is.
  EXPECT_NE(cmp.body.find(R"("a":1,"b":5,"rate_a":0.33,"rate_b":5})"), std::string::npos)
      << cmp.body;
  EXPECT_EQ(c.at("only_b").at(0).at("id").as_int64(), 2);
  EXPECT_TRUE(c.at("only_a").as_array().empty());

  auto empty = parse(get(base + "/detail?name=~")).as_object();
  // Maps belong to a named release, so the nameless one has null here, while 2.0 below has an
  // empty array because it could have maps but has none.
  EXPECT_TRUE(empty.at("sourcemaps").is_null());
  EXPECT_EQ(empty.at("reports_total").as_int64(), 1);
  EXPECT_EQ(empty.at("reports").at(0).at("id").as_string(), "r_aaaaaaaaaaaaaaaa");
  auto named = parse(get(base + "/detail?name=2.0")).as_object();
  EXPECT_TRUE(named.at("sourcemaps").as_array().empty());
  // Group 2 leads although group 1 has five occurrences in 2.0 against its one.
  EXPECT_EQ(named.at("groups").at(0).at("id").as_int64(), 2);  // new first
  EXPECT_EQ(named.at("reports_total").as_int64(), 0);

  // One short of the limit of 2000. With two trailing spaces the note has 2001 characters and is
  // refused, which shows that the length is measured before trimming. The accepted note further
  // down is a space, 1998 letters and a space.
  const std::string letters(1999, 'x');
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"unknown release", "GET", base + "/detail?name=9.9", "", 404, "common.notFound"},
      {"compare unknown", "GET", base + "/compare?a=1.0&b=9.9", "", 404, "common.notFound"},
      {"malformed project", "GET", "/api/v1/projects/x/releases", "", 400, "common.invalidID"},
      {"missing project", "GET", "/api/v1/projects/999/releases", "", 404, "common.notFound"},
      {"note too long", "PUT", base + "/note",
       bj::serialize(bj::object{{"name", "1.0"}, {"note", letters + "  "}}), 400,
       "release.noteTooLong"},
      {"note for unknown release", "PUT", base + "/note", R"({"name":"9.9","note":"x"})", 404,
       "common.notFound"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto res = send(k.method, k.path, k.body);
    EXPECT_EQ(res.status, k.status) << res.body;
    EXPECT_EQ(errorCode(res), k.code);
    // This error also tells the caller the limit, so its parameter is checked as well.
    if (k.status == 400 && std::string_view(k.code) == "release.noteTooLong") {
      EXPECT_EQ(parse(res).at("params").at("max").as_int64(), 2000);
    }
  }

  // 2000 code points with the spaces: accepted, stored trimmed.
  auto put =
      send("PUT", base + "/note",
           bj::serialize(bj::object{{"name", "~"}, {"note", " " + letters.substr(1) + " "}}));
  ASSERT_EQ(put.status, 204) << put.body;
  // Index 2 is the nameless release, the one that "~" addressed in the request.
  EXPECT_EQ(parse(get(base)).at("releases").at(2).at("note").as_string(), letters.substr(1));
  // A note of spaces alone is trimmed to nothing, which removes the note: the member then
  // disappears from the list instead of staying as an empty string.
  ASSERT_EQ(send("PUT", base + "/note", R"({"name":"~","note":"   "})").status, 204);
  EXPECT_FALSE(parse(get(base)).at("releases").at(2).as_object().contains("note"));
  EXPECT_EQ(send("PUT", base + "/note", R"({"name":"1.0","note":"x"})", readOnly_).status, 403);
}

}  // namespace
}  // namespace tvn
