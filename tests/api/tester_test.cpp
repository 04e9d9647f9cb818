// The tester's routes of the widget over a real socket: the proof, the check
// and its limits, tasks and results, own reports and screenshots, and the
// known issues with "Affects me too".
#include "server/intake/tester.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts_support.h"
#include "api/intake_support.h"
#include "server/core/report_files.h"

namespace tvn {
namespace {

using test::codeOf;
using test::kKey;
using test::parse;
using testing::run;
using testing::scalar;
namespace bj = boost::json;

// Long enough to be accepted as a key, as the last test shows with a proof of its own. A refusal
// of this key with kKey's proof is therefore due to the proof and not to the length.
const std::string kOtherKey(40, 'o');

// GoogleTest builds a new fixture for each test, so the request limits, the rows and the ids start
// afresh. Two projects share one server, which lets the tests show that proofs, limits, tasks and
// tickets stay within a project.
class TesterAPI : public ::testing::Test {
 protected:
  TesterAPI()
      : project_(test::makeProject(app_.store(),
                                   [](Project& p) {
                                     p.features.tester_feedback = true;
                                     p.features.test_tasks = true;
                                     p.features.known_issues = true;
                                   })),
        other_(test::makeProject(app_.store(), [](Project& p) {
          // known_issues is not switched on here, unlike in project_; the last check of
          // KnownIssuesAndAffectsMeToo relies on that difference.
          p.features.tester_feedback = true;
          p.features.test_tasks = true;
        })) {}

  std::string path(const std::string& what, const Project* p = nullptr) {
    return test::reportsPath((p ? p : &project_)->key, what);
  }
  // Adds the Origin header to every request, because the project guard answers 403 without one
  // before any tester check is reached. The JSON content type goes along only when there is a
  // body.
  test::RawResponse call(std::string_view method, const std::string& target,
                         std::vector<std::string> headers = {}, const std::string& body = "") {
    headers.push_back("Origin: " + test::kSiteOrigin);
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    return app_.call(method, target, headers, body);
  }
  // The proof for a key (and the identify id, when given) from /tester.
  std::string proof(const std::string& key, const std::string& id = "",
                    const Project* p = nullptr) {
    std::vector<std::string> h;
    if (!id.empty()) h.push_back("X-TVN-Tester-Id: " + id);
    // The key travels in the body and the identify id in a header. Both go into the proof, so a
    // later request has to repeat the same pair.
    auto res = call("POST", path("tester", p), h, R"({"tester_key":")" + key + "\"}");
    EXPECT_EQ(res.status, 200) << res.body;
    // A refusal is recorded by the line above and yields "", so a missing member does not throw
    // here. ASSERT_EQ is no option in a function that returns a value.
    return res.status == 200 ? std::string(parse(res).at("tester_token").as_string()) : "";
  }
  // Builds the headers of a tester's request. A proof made with an identify id is refused unless
  // the caller also passes X-TVN-Tester-Id in more.
  std::vector<std::string> as(const std::string& key, const std::string& token,
                              std::vector<std::string> more = {}) {
    more.push_back("X-TVN-Tester-Key: " + key);
    more.push_back("X-TVN-Tester-Token: " + token);
    return more;
  }
  // extra is one "column=value" pair, cut at the first "=": "active=0" adds ", active" to the
  // column list and ", 0" to the values. The value is SQL text, so strings bring their own quotes.
  // The id is read back as the highest one, which holds because nothing else inserts tasks in
  // between.
  std::int64_t task(const std::string& extra = "", const Project* p = nullptr) {
    const std::int64_t pid = (p ? p : &project_)->id;
    run(app_.store(),
        "INSERT INTO test_tasks (project_id, title, description, created_at, "
        "updated_at" +
            std::string(extra.empty() ? "" : ", ") + extra.substr(0, extra.find('=')) +
            ") VALUES (" + std::to_string(pid) + ", 'Task', '*go*', 1, 1" +
            (extra.empty() ? "" : ", " + extra.substr(extra.find('=') + 1)) + ")");
    return std::stoll(scalar(app_.store(), "SELECT MAX(id) FROM test_tasks"));
  }
  std::string q(const std::string& sql) { return scalar(app_.store(), sql); }

  // Must stay declared before the projects: members are initialised in declaration order, and both
  // projects are created in this app's store.
  test::LiveApp app_;
  Project project_;
  Project other_;
};

TEST_F(TesterAPI, ProofAndCheck) {
  const std::string token = proof(kKey);
  // The accepted request the refusals are measured against: each of them changes or drops part of
  // its headers.
  EXPECT_EQ(call("GET", path("tasks"), as(kKey, token)).status, 200);

  // All five share one status and one code, so the answer does not tell which part was wrong. The
  // fourth row has a genuine proof for user-1 but leaves out the X-TVN-Tester-Id header it was
  // made with.
  const struct {
    const char* label;
    std::vector<std::string> headers;
  } refused[] = {
      {"no key", {}},
      {"key of 31", as(std::string(31, 'k'), token)},
      {"proof of another key", as(kOtherKey, token)},
      {"proof made for another identify id", as(kKey, proof(kKey, "user-1"))},
      {"no proof", {"X-TVN-Tester-Key: " + kKey}},
  };
  for (const auto& c : refused) {
    auto res = call("GET", path("tasks"), c.headers);
    EXPECT_EQ(res.status, 401) << c.label;
    EXPECT_EQ(codeOf(res), "public.testerInvalid") << c.label;
  }
  // The proof holds for the same key and identify id.
  EXPECT_EQ(call("GET", path("mine"), as(kKey, proof(kKey, "user-1"), {"X-TVN-Tester-Id: user-1"}))
                .status,
            200);

  // The same code as above but with 400: here the key is the content of the request and not its
  // credentials.
  auto res = call("POST", path("tester"), {}, R"({"tester_key":"short"})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(codeOf(res), "public.testerInvalid");
  // Browsers send a preflight without the custom headers, so it has to pass with no key and no
  // proof. No task exists in this test either, so the id in the path is not looked up.
  res = call("OPTIONS", path("tasks/1/result"));
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.header("Access-Control-Allow-Origin"), test::kSiteOrigin);

  run(app_.store(),
      "UPDATE projects SET features = '{\"tester_feedback\":false,\"test_tasks\":false,"
      "\"known_issues\":false}' WHERE id = " +
          std::to_string(project_.id));
  // The switches were changed directly in the store; publishing brings the server's view of the
  // projects up to date before the next request.
  app_.server().core().publishProjects();
  EXPECT_EQ(codeOf(call("POST", path("tester"), {}, R"({"tester_key":")" + kKey + "\"}")),
            "public.featureDisabled");
  // This token was accepted at the start of the test; a valid proof does not help once the feature
  // is off.
  EXPECT_EQ(codeOf(call("GET", path("tasks"), as(kKey, token))), "public.featureDisabled");
}

TEST_F(TesterAPI, FailuresBlockTheAddressFirst) {
  const std::string token = proof(kKey);
  const std::string otherToken = proof(kKey, "", &other_);
  // Requests without a key, all from the same local address. After 120 failures the next request
  // is refused before its proof counts for anything, hence 429 for a valid tester.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(call("GET", path("mine")).status, 401) << i;
  auto res = call("GET", path("mine"), as(kKey, token));
  EXPECT_EQ(res.status, 429) << "even a valid request";
  EXPECT_EQ(codeOf(res), "public.tooMany");
  // Same address, other project: the block is kept per project, so failures on one site do not
  // lock testers out of another.
  EXPECT_EQ(call("GET", path("mine", &other_), as(kKey, otherToken)).status, 200);
}

TEST_F(TesterAPI, ProofRequestsAreCountedBeforeTheBody) {
  for (int i = 0; i < 120; ++i)
    ASSERT_EQ(call("POST", path("tester"), {}, R"({"tester_key":"bad"})").status, 400) << i;
  // This body would fail as JSON with 400 if it were read. 429 shows that the limit is decided
  // first, and the loop shows that refused keys use it up too.
  auto res = call("POST", path("tester"), {}, "not json");
  EXPECT_EQ(res.status, 429);
}

TEST_F(TesterAPI, TesterLimitAndScreenshotsApart) {
  const std::string token = proof(kKey);
  const std::string id = "r_aaaaaaaaaaaaaaaa";
  // The row belongs to the tester through tester_ref, computed from the project, the identify id
  // and the key. The id is "" here because the token was made without one; any other value would
  // make the report somebody else's.
  run(app_.store(),
      "INSERT INTO reports (id, project_id, kind, status, name, comment, screenshot, "
      "tester_ref, created_at, tester_updated_at) VALUES ('" +
          id + "', " + std::to_string(project_.id) +
          ", 'bug', 'new', '', 'c', 'screenshot.png', '" + testerRef(project_.id, "", kKey) +
          "', 1, 1)");
  const auto dir = reportDir(app_.dataDir(), id);
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is requested. Binary mode keeps the bytes free of newline translation.
  std::ofstream(dir / "screenshot.png", std::ios::binary) << test::pngBytes();

  for (int i = 0; i < 300; ++i) ASSERT_EQ(call("GET", path("mine"), as(kKey, token)).status, 200);
  // Request 301 of this tester goes to a different route and is still refused: reports and tasks
  // draw on one allowance of 300. Screenshots have their own, so the image below is served
  // although that allowance is spent.
  EXPECT_EQ(call("GET", path("tasks"), as(kKey, token)).status, 429);
  auto res = call("GET", path("mine/" + id + "/screenshot"), as(kKey, token));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, test::pngBytes());
  EXPECT_EQ(res.header("Content-Type"), "image/png");
  EXPECT_EQ(res.header("Cache-Control"), "private, no-store");
  // If the image is opened as a page of its own, sandbox gives it an opaque origin and lets no
  // script run.
  EXPECT_EQ(res.header("Content-Security-Policy"), "sandbox");
}

TEST_F(TesterAPI, TasksAndResults) {
  // The ids are consecutive in the fresh store. The case shown + 3 further down means the task
  // that ended in 2000, so a new task() call between these lines would shift it.
  const std::int64_t shown = task();
  task("active=0");
  task("archived_at=5");
  task("ends_on='2000-01-01'");
  const std::int64_t vip = task("audience='[\"vip@x.example\"]'");
  const std::int64_t foreign = task("", &other_);
  const std::string token = proof(kKey);

  auto res = call("GET", path("tasks"), as(kKey, token));
  ASSERT_EQ(res.status, 200) << res.body;
  // Compared as parsed values, so member order does not matter. The inactive, archived, ended,
  // restricted and foreign tasks are all left out, and result is null until the tester reports
  // one.
  EXPECT_EQ(parse(res), bj::parse(R"({"tasks":[{"id":)" + std::to_string(shown) +
                                  R"(,"title":"Task","description_html":"<p><em>go</em></p>\n",)"
                                  R"("steps":[],"start_url":"","ends_on":"","result":null}]})"));
  res = call("GET", path("tasks"), as(kKey, token, {"X-TVN-Tester-Email: VIP%40x.example"}));
  EXPECT_EQ(parse(res).at("tasks").as_array().size(), 2u) << "the audience admits the address";

  auto result = [&](std::string tid, const std::string& body) {
    return call("POST", path("tasks/" + tid + "/result"), as(kKey, token), body);
  };
  const std::string s = std::to_string(shown);
  // Name and address are forgiving: 150 letters are cut to 100 and an invalid address is stored as
  // "", neither refuses the result. A comment that is too long is refused instead, as the 2001
  // letters below show.
  res = result(s, R"({"result":"done","comment":" ok ","name":")" + std::string(150, 'n') +
                      R"(","email":"not an address"})");
  ASSERT_EQ(res.status, 204) << res.body;
  EXPECT_EQ(q("SELECT length(tester_name) || ' [' || tester_email || '] ' || comment FROM "
              "test_results"),
            "100 [] ok");
  res = call("GET", path("tasks"), as(kKey, token));
  const bj::value own = parse(res).at("tasks").at(0).at("result");
  EXPECT_EQ(own.at("tester"), "");
  EXPECT_EQ(own.at("result"), "done");
  EXPECT_FALSE(own.as_object().contains("name"));

  // "abc" appears twice to fix the order of checks: with a valid body it is an unknown task, with
  // "[" the JSON error wins, so the body is parsed before the id is judged. The vip task is
  // unknown here because result() sends no address.
  const struct {
    std::string tid;
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {s, R"({"result":"Done"})", 400, "task.resultInvalid"},
      {s, R"({"result":"done","comment":")" + std::string(2001, 'c') + "\"}", 400, "task.tooLong"},
      {"abc", R"({"result":"done"})", 404, "task.unknown"},
      {std::to_string(vip), R"({"result":"done"})", 404, "task.unknown"},
      {std::to_string(foreign), R"({"result":"done"})", 404, "task.unknown"},
      {std::to_string(shown + 3), R"({"result":"open"})", 404, "task.unknown"},
      {"abc", "[", 400, "common.invalidJSON"},
      {s, R"({"result":"open"})", 204, ""},
  };
  for (const auto& c : cases) {
    res = result(c.tid, c.body);
    EXPECT_EQ(res.status, c.status) << c.tid << " " << c.body.substr(0, 40);
    // A 204 has no body to read a code from, so it is compared as "".
    EXPECT_EQ(res.status == 204 ? "" : codeOf(res), c.code) << c.tid;
  }
  // The last case, "open", takes back the "done" stored earlier by deleting the row, and the
  // refused cases have left none behind.
  EXPECT_EQ(q("SELECT COUNT(*) FROM test_results"), "0");
}

TEST_F(TesterAPI, OwnReportsAndScreenshots) {
  const std::string token = proof(kKey);
  const std::string mine = "r_aaaaaaaaaaaaaaaa", theirs = "r_aaaaaaaaaaaaaaab";
  const std::string pid = std::to_string(project_.id);
  run(app_.store(),
      "INSERT INTO reports (id, project_id, kind, status, name, comment, screenshot, tester_ref, "
      "tester_status, created_at, tester_updated_at) VALUES "
      "('" +
          mine + "', " + pid + ", 'bug', 'new', '', 'mine', '', '" +
          testerRef(project_.id, "", kKey) + "', 'in_progress', 5, 6), ('" + theirs + "', " + pid +
          ", 'bug', 'new', '', 'theirs', 'screenshot.png', '" +
          testerRef(project_.id, "", kOtherKey) +
          "', 'new', 5, 5);"
          "INSERT INTO report_notes (report_id, kind, text, created_at, updated_at) VALUES "
          "('" +
          mine + "', 'reply', 'thanks', 7, 0)");
  auto res = call("GET", path("mine"), as(kKey, token));
  ASSERT_EQ(res.status, 200);
  // The status comes from tester_status, not from the report's own status 'new'. updated_at is the
  // later of the report's 6 and the reply's 7. The other tester's report does not appear.
  EXPECT_EQ(parse(res), bj::parse(R"({"reports":[{"id":")" + mine +
                                  R"(","kind":"bug","comment":"mine","page_url":"",)"
                                  R"("has_screenshot":false,"status":"in_progress",)"
                                  R"("created_at":5,"updated_at":7,)"
                                  R"("replies":[{"text":"thanks","created_at":7}]}]})"));
  // Another tester's screenshot, an own report without one, and two malformed ids all get the same
  // answer, so nobody learns from it whether a foreign report exists.
  for (const std::string& rid :
       {theirs, mine, std::string("R_AAAAAAAAAAAAAAAA"), std::string("r_aaaa")}) {
    res = call("GET", path("mine/" + rid + "/screenshot"), as(kKey, token));
    EXPECT_EQ(res.status, 404) << rid;
    EXPECT_EQ(codeOf(res), "common.notFound") << rid;
  }
}

TEST_F(TesterAPI, KnownIssuesAndAffectsMeToo) {
  const std::string token = proof(kKey);
  const std::string pid = std::to_string(project_.id);
  run(app_.store(),
      "INSERT INTO tickets (id, project_id, title, col, public, public_title, "
      "public_paths, created_at, updated_at) VALUES "
      "(1, " +
          pid +
          ", 't', 'open', 1, 'Cart broken', '[\"/cart/*\"]', 1, 1),"
          "(2, " +
          std::to_string(other_.id) + ", 't', 'open', 1, 'Other', '[]', 1, 1)");
  auto res = call("GET", path("known?path=%2Fcart%2Fpay%3Fx%3D1"), as(kKey, token));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(parse(res), bj::parse(R"({"issues":[{"id":1,"title":"Cart broken",)"
                                  R"("description":"","status":"open","count":0,"mine":false}]})"));
  EXPECT_EQ(parse(call("GET", path("known?path=/home"), as(kKey, token))).at("issues"),
            bj::parse("[]"));

  auto affected = [&](const std::string& tid, const std::string& body,
                      std::vector<std::string> more = {}) {
    return call("POST", path("known/" + tid + "/affected"), as(kKey, token, more), body);
  };
  res = affected("1", R"({"comment":" me too ","email":"","lang":"de","name":"Ann"})",
                 {"X-TVN-Tester-Email: Ann%40X.example"});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(parse(res), bj::parse(R"({"count":1,"mine":true})"));
  EXPECT_EQ(q("SELECT email || ' ' || comment || ' ' || lang FROM ticket_affected"),
            "ann@x.example me too de");
  // A second report by the same tester with an invalid address and no name keeps the stored ones.
  // It does not raise the count either: another tester still sees 1 below.
  res = affected("1", R"({"email":"not valid"})");
  EXPECT_EQ(q("SELECT email || '|' || name FROM ticket_affected"), "ann@x.example|Ann");

  // The reverse of the task results, where a broken body is reported ahead of a bad id.
  for (const char* tid : {"abc", "0"}) {
    res = affected(tid, "not json");
    EXPECT_EQ(res.status, 404) << tid << ": answered before the body is read";
  }
  EXPECT_EQ(affected("2", "{}").status, 404) << "a ticket of another project";
  EXPECT_EQ(codeOf(affected("1", R"({"comment":")" + std::string(1001, 'c') + "\"}")),
            "known.commentTooLong");

  // Withdrawing without ever having reported is no error and leaves the first tester's entry
  // alone: the count stays 1 until that tester withdraws.
  res = call("POST", path("known/1/affected"), as(kOtherKey, proof(kOtherKey)),
             R"({"affected":false})");
  EXPECT_EQ(parse(res), bj::parse(R"({"count":1,"mine":false})"));
  EXPECT_EQ(parse(affected("1", R"({"affected":false})")),
            bj::parse(R"({"count":0,"mine":false})"));

  // The proof is made for other_ and is valid there, so the refusal comes from the feature switch.
  EXPECT_EQ(codeOf(call("GET", path("known?path=/", &other_), as(kKey, proof(kKey, "", &other_)))),
            "public.featureDisabled");
}

}  // namespace
}  // namespace tvn
