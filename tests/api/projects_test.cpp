/*
 * Exercises the project routes over HTTP: who may call them, what a save stores and records in the
 * history, and what a delete takes with it. Most tests create a project as the session user,
 * change it, and read back both the project and its history, which comes newest first. A few look
 * into the store or the data directory to check what the API does not show. The policy test runs
 * its own server with a dashboard tree, and the tester contact test calls the server's project
 * code directly with requests built by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "accounts_support.h"
#include "server/projects/identify.h"
#include "store/projects/project.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using test::codeOf;
using test::kJSON;
using test::parse;
using test::with;
namespace bj = boost::json;

// One account with a session, a read-only and a write token, and a clock the
// test moves.
class ProjectAPI : public ::testing::Test {
 protected:
  // The server asks the lambda for the time at each use, so a test moves the server's clock by
  // assigning now_.
  ProjectAPI()
      : app_([this](Config& c) {
          c.now = [this] { return std::chrono::system_clock::time_point(now_.load()); };
        }) {}

  // The order inside session_ matters: element 0 is the session header and element 1 the CSRF
  // header, and tests pass element 0 alone to get a session without CSRF. The read-only token is
  // tied to the user, the write token to nobody.
  void SetUp() override {
    auto user = app_.store().CreateUser("admin", "password1");
    ASSERT_TRUE(user.has_value());
    session_ = {test::sessionFor(app_.store(), user->id), "X-TVN-CSRF: 1"};
    readToken_ = {test::bearerFor(app_.store(), "ro", false, user->id)};
    writeToken_ = {test::bearerFor(app_.store(), "ci", true)};
  }

  // The JSON content type is added only when there is a body. A test that needs another content
  // type has to go through app_.call.
  test::RawResponse call(std::string_view method, std::string_view target,
                         const std::vector<std::string>& caller, std::string_view body = {}) {
    return app_.call(method, target, body.empty() ? caller : with(kJSON, caller), body);
  }

  // Creates a project through the API as the session user; its JSON.
  bj::object create(std::string_view body) {
    // A refused create is only noted here, as the function returns a value and cannot use ASSERT.
    // The caller then gets the error object, and its first look at a project member fails.
    auto res = call("POST", "/api/v1/projects", session_, body);
    EXPECT_EQ(res.status, 201) << res.body;
    return parse(res).as_object();
  }

  // The tail has to bring its own slash: project 7 with "/key" gives /api/v1/projects/7/key.
  std::string path(const bj::object& p, std::string_view tail = "") {
    return "/api/v1/projects/" + std::to_string(p.at("id").as_int64()) + std::string(tail);
  }

  bj::array history(const bj::object& p) {
    auto res = call("GET", path(p, "/history"), session_);
    EXPECT_EQ(res.status, 200) << res.body;
    return parse(res).as_array();
  }

  // Has to stay above app_. Members are built in this order and destroyed in reverse, so the clock
  // exists before the server first reads it and until the server is gone. It is atomic so that a
  // server thread can read it while a test sets it.
  std::atomic<std::chrono::seconds> now_{std::chrono::seconds(1700000000)};
  test::LiveApp app_;
  std::vector<std::string> session_, readToken_, writeToken_;
};

TEST_F(ProjectAPI, AccessByCallerKind) {
  const bj::object p = create("{\"name\":\"Shop\"}");
  const std::string one = path(p);
  // okStatus is the answer for a caller who is let in. write decides which of the caller's two
  // expected statuses applies.
  struct Route {
    const char* method;
    std::string target;
    const char* body;
    int okStatus;
    bool write;
  };
  // A writeStatus of 0 means that writing is allowed and the route's own okStatus is expected;
  // writeCode is then empty.
  struct Kind {
    const char* name;
    std::vector<std::string> headers;
    int readStatus, writeStatus;
    const char* writeCode;
  };
  const Kind kinds[] = {
      {"no caller", {}, 401, 401, "auth.required"},
      {"read-only token", readToken_, 200, 403, "auth.tokenReadOnly"},
      {"session without CSRF header", {session_[0]}, 200, 403, "auth.csrfMissing"},
      {"write token", writeToken_, 200, 0, ""},
      {"session", session_, 200, 0, ""},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    // A project of this caller's own to change, re-key and delete.
    const bj::object mine = create("{\"name\":\"" + std::string(k.name) + "\"}");
    // The routes run in this order on one server, so the delete comes last: the save and the new
    // key before it need the project to exist.
    const Route routes[] = {
        {"GET", "/api/v1/projects", "", 200, false},
        {"GET", one, "", 200, false},
        {"GET", one + "/history", "", 200, false},
        {"POST", "/api/v1/projects", "{\"name\":\"new by ", 201, true},
        {"PUT", path(mine), "{\"button_text\":\"Hi\"}", 200, true},
        {"POST", path(mine, "/key"), "", 200, true},
        {"DELETE", path(mine), "", 204, true},
    };
    for (const Route& r : routes) {
      SCOPED_TRACE(std::string(r.method) + " " + r.target);
      std::string body = r.body;
      // Project names are unique, so each kind of caller needs its own. The unfinished body is
      // completed here, for example to {"name":"new by session"}.
      if (body.ends_with("by ")) body += std::string(k.name) + "\"}";
      auto res = call(r.method, r.target, k.headers, body);
      // For the read-only token a PUT expects its writeStatus 403. For the write token that field
      // is 0, so a DELETE expects the route's 204. With no caller, readStatus is 401 and replaces
      // the 200 of a GET.
      const int want = r.write ? (k.writeStatus ? k.writeStatus : r.okStatus)
                               : (k.readStatus == 200 ? r.okStatus : k.readStatus);
      EXPECT_EQ(res.status, want) << res.body;
      // The error code is compared for refused writes only; a refused read is judged by its
      // status.
      if (r.write && *k.writeCode) {
        EXPECT_EQ(codeOf(res), k.writeCode);
      }
    }
  }
}

TEST_F(ProjectAPI, CreateWithDefaultsAndHistory) {
  auto empty = call("POST", "/api/v1/projects", session_, "{}");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(codeOf(empty), "project.nameRequired");

  // Both values are normalised before they are stored. The name loses its outer blanks; the origin
  // is lower-cased and loses the closing slash and port 443, which is the default for https.
  const bj::object p =
      create("{\"name\":\"  Shop  \",\"origins\":[\"HTTPS://Shop.example:443/\"]}");
  EXPECT_EQ(p.at("name"), "Shop");
  EXPECT_EQ(p.at("key").as_string().size(), 26u);
  EXPECT_EQ(p.at("origins"), bj::array{"https://shop.example"});
  EXPECT_EQ(p.at("button_position"), "bottom-right");
  EXPECT_EQ(p.at("active"), true);
  EXPECT_EQ(p.at("retention_days"), 90);
  EXPECT_EQ(p.at("sourcemap_keep"), 10);
  EXPECT_EQ(p.at("identify_signed"), false);
  EXPECT_EQ(p.at("report_count"), 0);
  EXPECT_EQ(p.at("created_at"), 1700000000);
  EXPECT_EQ(p.at("updated_at"), 1700000000);
  EXPECT_EQ(p.at("request_id_headers").as_array().size(), 8u);
  EXPECT_EQ(p.at("error_options").at("ignore").as_array().size(), 5u);
  // Not even an empty secret is shown; identify_signed is the only trace of it in a project.
  EXPECT_FALSE(p.contains("identify_secret"));
  // Members in the record's order.
  std::vector<std::string> names;
  // Boost.JSON objects keep the order in which members were parsed, so this list is the order in
  // the body.
  for (const auto& m : p) names.emplace_back(m.key());
  EXPECT_EQ(names, (std::vector<std::string>{"id",
                                             "name",
                                             "key",
                                             "origins",
                                             "button_position",
                                             "button_color",
                                             "button_text",
                                             "active",
                                             "retention_days",
                                             "replay",
                                             "mask_all_text",
                                             "features",
                                             "request_id_headers",
                                             "log_link",
                                             "error_options",
                                             "sourcemap_keep",
                                             "identify_signed",
                                             "created_at",
                                             "updated_at",
                                             "report_count"}));

  const bj::array h = history(p);
  // Creating a project writes a single entry, with the name as its new value and nothing as the
  // old one, however many settings the body brought.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].at("field"), "created");
  EXPECT_EQ(h[0].at("from"), "");
  EXPECT_EQ(h[0].at("to"), "Shop");
  EXPECT_EQ(h[0].at("author"), "admin");

  auto byToken = call("POST", "/api/v1/projects", writeToken_, "{\"name\":\"Blog\"}");
  ASSERT_EQ(byToken.status, 201);
  EXPECT_EQ(history(parse(byToken).as_object())[0].at("author"), "Token: ci");

  auto unknown =
      call("POST", "/api/v1/projects", session_, "{\"name\":\"X\",\"features\":{\"nope\":true}}");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(codeOf(unknown), "project.featureUnknown");
  // The refused create must leave nothing behind. The quotes are part of the search, so only a
  // member that is exactly X would match.
  EXPECT_EQ(call("GET", "/api/v1/projects", session_).body.find("\"X\""), std::string::npos);
}

TEST_F(ProjectAPI, NameTakenRegardlessOfCase) {
  create("{\"name\":\"Shop\"}");
  const bj::object blog = create("{\"name\":\"Blog\"}");
  auto created = call("POST", "/api/v1/projects", session_, "{\"name\":\"SHOP\"}");
  EXPECT_EQ(created.status, 409);
  EXPECT_EQ(codeOf(created), "project.nameTaken");
  auto renamed = call("PUT", path(blog), session_, "{\"name\":\"shop\"}");
  EXPECT_EQ(renamed.status, 409);
  EXPECT_EQ(codeOf(renamed), "project.nameTaken");
  // Only the created entry is there: the refused rename did not reach the history.
  EXPECT_EQ(history(blog).size(), 1u);
}

TEST_F(ProjectAPI, UpdateRecordsOnlyRealChanges) {
  const bj::object p = create(
      "{\"name\":\"Shop\",\"origins\":[\"https://a.example\",\"https://b.example\","
      "\"https://c.example\"]}");
  // Moved after the create and before the saves, so that updated_at can be told apart from the
  // creation time.
  now_ = std::chrono::seconds(1700000100);
  struct Step {
    const char* body;
    int status;
    const char* code;
    std::vector<std::pair<std::string, std::string>> added;  // field, "from>to"
  };
  // The steps build on each other. The second leaves traceparent out and records nothing, so
  // features that are not named keep their value. A sample_rate on its own is refused, so
  // error_options needs its other values with it. Origins are compared as a set after normalising:
  // a new order or upper case is no change, and swapping one origin records just the one that left
  // and the one that came.
  const Step steps[] = {
      {"{\"features\":{\"traceparent\":true}}", 200, "", {{"features.traceparent", "false>true"}}},
      {"{\"features\":{\"claude_review\":true}}", 200, "", {}},
      {"{\"error_options\":{\"sample_rate\":50}}", 400, "project.errorMaxInvalid", {}},
      {"{\"origins\":[\"https://c.example\",\"HTTPS://A.EXAMPLE\",\"https://b.example/\"]}",
       200,
       "",
       {}},
      {"{\"origins\":[\"https://a.example\",\"https://d.example\",\"https://c.example\"]}",
       200,
       "",
       {{"origins", "https://b.example>https://d.example"}}},
      {"{\"error_options\":{\"requests\":true,\"sample_rate\":50,\"max_per_session\":10,"
       "\"ignore\":[]}}",
       200,
       "",
       {{"error_options.sample_rate", "100>50"},
        {"error_options.ignore",
         "ResizeObserver loop, chrome-extension://, moz-extension://, safari-extension://, "
         "safari-web-extension://>"}}},
      {"{}", 200, "", {}},
      {"{\"retention_days\":4000}", 400, "project.retentionInvalid", {}},
  };
  // Counted before the first save, and carried on after each step, so that every step is checked
  // only for what it added itself.
  std::size_t entries = history(p).size();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.body);
    auto res = call("PUT", path(p), session_, s.body);
    EXPECT_EQ(res.status, s.status) << res.body;
    if (*s.code) {
      EXPECT_EQ(codeOf(res), s.code);
    }
    const bj::array h = history(p);
    // Fatal, since the loop below indexes by the expected number. A refused save and one without a
    // change both add zero.
    ASSERT_EQ(h.size(), entries + s.added.size());
    // A batch is listed newest insert first.
    for (std::size_t i = 0; i < s.added.size(); ++i) {
      // added is written in insert order, the history runs the other way. With two entries, i = 0
      // reads h[1] (sample_rate) and i = 1 reads h[0] (ignore).
      const auto& e = h[s.added.size() - 1 - i];
      EXPECT_EQ(e.at("field").as_string(), s.added[i].first);
      EXPECT_EQ(std::string(e.at("from").as_string()) + ">" + std::string(e.at("to").as_string()),
                s.added[i].second);
    }
    entries = h.size();
  }
  // The second step did switch claude_review on, as the read below shows, but no entry may mention
  // it.
  for (const auto& e : history(p))
    EXPECT_EQ(std::string(e.at("field").as_string()).find("claude_review"), std::string::npos);

  auto got = parse(call("GET", path(p), session_)).as_object();
  EXPECT_EQ(got.at("updated_at"), 1700000100);  // moved also by the save that changed nothing
  EXPECT_EQ(got.at("features").at("claude_review"), true);
  // The refused 4000 did not replace the default.
  EXPECT_EQ(got.at("retention_days"), 90);
}

TEST(ProjectPolicy, CreateSaveAndDeleteRefreshTheDashboardPolicy) {
  // Static, because the config keeps a span, which points at the files without owning them; they
  // have to outlive the server.
  static const embedded::File tree[] = {{"index.html", "<!doctype html>\n"}};
  test::LiveApp app([](Config& c) { c.adminFS = std::span<const embedded::File>(tree); });
  auto user = app.store().CreateUser("admin", "password1");
  ASSERT_TRUE(user.has_value());
  const std::vector<std::string> session = {test::sessionFor(app.store(), user->id),
                                            "X-TVN-CSRF: 1", "Content-Type: application/json"};
  // Any answer carries the policy header, so a route that needs no caller is enough to read it.
  auto policy = [&] { return app.call("GET", "/healthz").header("Content-Security-Policy"); };
  EXPECT_EQ(policy().find("a.example"), std::string::npos);  // built and cached

  auto created = app.call("POST", "/api/v1/projects", session,
                          "{\"name\":\"Shop\",\"origins\":[\"https://a.example\"]}");
  ASSERT_EQ(created.status, 201);
  EXPECT_NE(policy().find("https://a.example"), std::string::npos);

  const std::string one = "/api/v1/projects/" + std::to_string(parse(created).at("id").as_int64());
  ASSERT_EQ(app.call("PUT", one, session, "{\"origins\":[\"https://b.example\"]}").status, 200);
  // The save replaces the list of origins, so the old one has to leave the policy as well as the
  // new one enter it. Since the policy is kept between requests, a missing refresh would show
  // here.
  EXPECT_EQ(policy().find("https://a.example"), std::string::npos);
  EXPECT_NE(policy().find("https://b.example"), std::string::npos);

  ASSERT_EQ(app.call("DELETE", one, session).status, 204);
  EXPECT_EQ(policy().find("https://b.example"), std::string::npos);
}

TEST_F(ProjectAPI, RotateKey) {
  const bj::object p = create("{\"name\":\"Shop\"}");
  auto res = call("POST", path(p, "/key"), writeToken_);
  ASSERT_EQ(res.status, 200);
  const bj::object rotated = parse(res).as_object();
  EXPECT_NE(rotated.at("key"), p.at("key"));
  // The old key stops finding the project at once; there is no time in which both work.
  EXPECT_FALSE(app_.store().ProjectByKey(std::string(p.at("key").as_string())).has_value());
  const bj::array h = history(p);
  EXPECT_EQ(h[0].at("field"), "key");
  // The entry says that the key changed, but holds neither the old nor the new one.
  EXPECT_EQ(h[0].at("from"), "");
  EXPECT_EQ(h[0].at("to"), "rotated");
  EXPECT_EQ(h[0].at("author"), "Token: ci");
  EXPECT_EQ(call("POST", "/api/v1/projects/999/key", session_).status, 404);
}

TEST_F(ProjectAPI, BadIdsAndMissingProjects) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* code;
  };
  // Zero, a negative number and letters are refused as ids with 400. 999 is well formed but
  // belongs to no project, and gives 404 on every route listed, the secret ones included.
  const Case cases[] = {
      {"GET", "/api/v1/projects/0", 400, "common.invalidID"},
      {"GET", "/api/v1/projects/-1", 400, "common.invalidID"},
      {"PUT", "/api/v1/projects/abc", 400, "common.invalidID"},
      {"GET", "/api/v1/projects/999", 404, "common.notFound"},
      {"GET", "/api/v1/projects/999/history", 404, "common.notFound"},
      {"PUT", "/api/v1/projects/999", 404, "common.notFound"},
      {"DELETE", "/api/v1/projects/999", 404, "common.notFound"},
      {"GET", "/api/v1/projects/999/identify-secret", 404, "common.notFound"},
      {"POST", "/api/v1/projects/999/identify-secret", 404, "common.notFound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // The other methods get an empty JSON object so that call() adds the content type; without it
    // the answer could be about the body instead of the id.
    auto res = call(c.method, c.target, session_, std::string_view(c.method) == "GET" ? "" : "{}");
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(codeOf(res), c.code);
  }
  // Sent past call(), which would add the JSON content type to any request with a body.
  auto notJSON = app_.call("POST", "/api/v1/projects", with({"Content-Type: text/plain"}, session_),
                           "{\"name\":\"x\"}");
  EXPECT_EQ(notJSON.status, 415);
}

TEST_F(ProjectAPI, DeleteRemovesRowsAndReportFiles) {
  const bj::object p = create("{\"name\":\"Shop\"}");
  const bj::object other = create("{\"name\":\"Blog\"}");
  const std::filesystem::path reports = app_.dataDir() / "files" / "reports";
  // Makes a report the way the server finds it: a row in the store and a directory named after the
  // report id below files/reports. Both are needed to see that a delete clears the two places.
  auto addReport = [&](const bj::object& proj, const std::string& id) {
    testing::run(app_.store(),
                 "INSERT INTO reports (id, project_id, kind, name, comment, created_at) VALUES ('" +
                     id + "', " + std::to_string(proj.at("id").as_int64()) +
                     ", 'bug', 'n', 'c', 1)");
    std::filesystem::create_directories(reports / id);
    std::ofstream(reports / id / "screenshot.png") << "x";
  };
  addReport(p, "r_aaaaaaaaaaaaaaaa");
  addReport(p, "r_bbbbbbbbbbbbbbbb");
  addReport(other, "r_cccccccccccccccc");

  auto list = parse(call("GET", "/api/v1/projects", readToken_)).as_array();
  ASSERT_EQ(list.size(), 2u);
  // Blog comes first although it was created last, so the list does not follow the ids.
  EXPECT_EQ(list[0].at("name"), "Blog");
  EXPECT_EQ(list[1].at("report_count"), 2);
  // Only the list counts reports. The single project answers 0 here although it has two.
  EXPECT_EQ(parse(call("GET", path(p), readToken_)).at("report_count"), 0);

  auto res = call("DELETE", path(p), session_);
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
  EXPECT_FALSE(std::filesystem::exists(reports / "r_aaaaaaaaaaaaaaaa"));
  EXPECT_FALSE(std::filesystem::exists(reports / "r_bbbbbbbbbbbbbbbb"));
  // The other project's directory is the counter-check: a delete that cleared the whole reports
  // directory would pass the two checks above.
  EXPECT_TRUE(std::filesystem::exists(reports / "r_cccccccccccccccc"));
  EXPECT_EQ(testing::scalar(app_.store(), "SELECT count(*) FROM reports"), "1");
  EXPECT_EQ(call("GET", path(p), session_).status, 404);
  // A second delete finds no project and must not touch any files on its way to the 404.
  EXPECT_EQ(call("DELETE", path(p), session_).status, 404);
  EXPECT_TRUE(std::filesystem::exists(reports / "r_cccccccccccccccc"));

  // One deletion-log entry for the project with reports; none for one without.
  const bj::object empty = create("{\"name\":\"Empty\"}");
  EXPECT_EQ(call("DELETE", path(empty), writeToken_).status, 204);
  // All rows are joined into one string, so an additional entry would break the comparison too.
  // For the first project with id 1 it reads 1:Shop:2:project:admin:1700000000, where 2 is the
  // number of reports and the time is the unmoved test clock.
  EXPECT_EQ(testing::scalar(app_.store(),
                            "SELECT group_concat(project_id || ':' || project_name || ':' || count "
                            "|| ':' || reason || ':' || deleted_by || ':' || deleted_at, ' ') "
                            "FROM deletion_log"),
            std::to_string(p.at("id").as_int64()) + ":Shop:2:project:admin:1700000000");
}

// The trigger aborts each insert into deletion_log and so makes just that step fail. The delete
// itself still has to hold, and the failure goes to the error output instead of to the caller.
TEST_F(ProjectAPI, DeleteAnswers204WhenTheDeletionLogFails) {
  const bj::object p = create("{\"name\":\"Shop\"}");
  testing::run(app_.store(),
               "INSERT INTO reports (id, project_id, kind, name, comment, created_at) VALUES "
               "('r_aaaaaaaaaaaaaaaa', " +
                   std::to_string(p.at("id").as_int64()) +
                   ", 'bug', 'n', 'c', 1);"
                   "CREATE TRIGGER no_log BEFORE INSERT ON deletion_log "
                   "BEGIN SELECT RAISE(ABORT, 'log full'); END");
  ::testing::internal::CaptureStderr();
  // The capture has to begin before this call and end after it, since the server writes its
  // message while handling the request.
  auto res = call("DELETE", path(p), writeToken_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status, 204);
  EXPECT_NE(log.find("deletion log: "), std::string::npos) << log;
  EXPECT_NE(log.find("log full"), std::string::npos) << log;
  // The project is really gone, so the 204 was no empty promise.
  EXPECT_EQ(call("GET", path(p), session_).status, 404);
}

// The answer of the identify-secret route, taken out of its JSON. While signing is off, secret is
// empty.
struct SecretAnswer {
  bool enabled;
  std::string secret;
};

TEST_F(ProjectAPI, IdentifySecretForSessionsOnly) {
  const bj::object p = create("{\"name\":\"Shop\"}");
  const std::string target = path(p, "/identify-secret");
  // Even the write token is turned away, and with 401 rather than 403: the route wants a signed-in
  // person, whatever rights a token has.
  for (const auto& caller : {writeToken_, readToken_, std::vector<std::string>{}}) {
    for (const char* method : {"GET", "POST"}) {
      auto res = call(method, target, caller,
                      std::string_view(method) == "POST" ? "{\"enabled\":true}" : "");
      EXPECT_EQ(res.status, 401);
      EXPECT_EQ(codeOf(res), "auth.sessionRequired");
    }
  }
  // With a session the usual rule for writes applies, so the missing CSRF header gives 403.
  EXPECT_EQ(call("POST", target, {session_[0]}, "{\"enabled\":true}").status, 403);

  // Expects a 200 as well, so each use below also checks the status.
  auto answer = [&](const test::RawResponse& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    auto v = parse(res).as_object();
    return SecretAnswer{v.at("enabled").as_bool(), std::string(v.at("secret").as_string())};
  };
  auto off = answer(call("GET", target, session_));
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.secret, "");

  // Switching off what is off records false to false.
  auto stillOff = answer(call("POST", target, session_, "{\"enabled\":false}"));
  EXPECT_FALSE(stillOff.enabled);

  auto first = answer(call("POST", target, session_, "{\"enabled\":true}"));
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.secret.size(), 64u);
  // Reading gives the same secret again, so it has to be stored in a form that can be turned back,
  // not as a hash.
  EXPECT_EQ(answer(call("GET", target, session_)).secret, first.secret);

  // The project shows only that signing is on.
  auto shown = call("GET", path(p), writeToken_);
  EXPECT_EQ(parse(shown).at("identify_signed"), true);
  EXPECT_EQ(shown.body.find(first.secret), std::string::npos);
  // The column must not hold the secret in plain form. There is one project, so the query needs no
  // condition.
  const std::string stored = testing::scalar(app_.store(), "SELECT identify_secret FROM projects");
  EXPECT_EQ(stored.find(first.secret), std::string::npos);

  // Switching on what is already on makes a new secret and drops the first. A client must not
  // repeat this call just to read the value.
  auto second = answer(call("POST", target, session_, "{\"enabled\":true}"));
  EXPECT_NE(second.secret, first.secret);
  // A missing enabled counts as false, so an empty object switches signing off and removes the
  // secret.
  auto none = answer(call("POST", target, session_, "{}"));
  EXPECT_FALSE(none.enabled);
  EXPECT_EQ(none.secret, "");
  EXPECT_EQ(parse(call("GET", path(p), session_)).at("identify_signed"), false);

  const bj::array h = history(p);
  // Newest first: off, the new secret, on, off while off, and the created entry as the fifth. Each
  // of the four POST calls wrote one entry.
  ASSERT_EQ(h.size(), 5u);
  auto line = [](const bj::value& e) {
    return std::string(e.at("field").as_string()) + ":" + std::string(e.at("from").as_string()) +
           ">" + std::string(e.at("to").as_string());
  };
  EXPECT_EQ(line(h[0]), "identify_signed:true>false");
  // A replaced secret is recorded like a rotated key, without any value, whereas switching signing
  // on or off is recorded as a change of identify_signed.
  EXPECT_EQ(line(h[1]), "identify_secret:>rotated");
  EXPECT_EQ(line(h[2]), "identify_signed:false>true");
  EXPECT_EQ(line(h[3]), "identify_signed:false>false");
  // Searched in the raw body, so a secret would be found in whichever member it turned up.
  const std::string all = call("GET", path(p, "/history"), session_).body;
  EXPECT_EQ(all.find(first.secret), std::string::npos);
  EXPECT_EQ(all.find(second.secret), std::string::npos);
}

TEST_F(ProjectAPI, UndecryptableSecretAndRecovery) {
  const bj::object p = create("{\"name\":\"Shop\"}");
  const std::string target = path(p, "/identify-secret");
  auto on = call("POST", target, session_, "{\"enabled\":true}");
  ASSERT_EQ(on.status, 200);
  // A stored form made under another key (or copied from another project).
  testing::run(app_.store(),
               "UPDATE projects SET identify_secret = 'v1:" + std::string(60, 'A') + "'");
  auto broken = call("GET", target, session_);
  // A secret that cannot be read back is reported as an error. Answering with an empty one would
  // look like signing being off.
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(codeOf(broken), "secret.undecryptable");
  // Switching on again does not depend on the old stored form, which makes this the way out of the
  // broken state.
  auto fresh = call("POST", target, session_, "{\"enabled\":true}");
  ASSERT_EQ(fresh.status, 200);
  EXPECT_EQ(call("GET", target, session_).body, fresh.body);
}

// Checks how the three tester headers become an identity: they are unescaped, the signature is
// compared, and the address is lower-cased in the result. An empty id and email mean that nothing
// could be confirmed.
TEST_F(ProjectAPI, TesterContact) {
  const std::string secret(64, '7');
  Project signedOn = newProject();
  signedOn.identify_signed = true;
  signedOn.identify_secret = secret;  // as the public guard hands it over
  Project signedOff = newProject();
  // Made over the decoded id and the address in its original case. That is the form which has to
  // match, although the result returns the address in lower case.
  const std::string sig = IdentifySignature(secret, "u+1", "Ann+x@Example.com");
  struct Case {
    const char* label;
    const Project* project;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string id, email;
  };
  // An escaped %2B and a raw plus both end as a plus, so a plus is never read as a blank. Outer
  // blanks do not spoil the signature, but lower-casing the address before signing does. The
  // cut-off escape u%2 leaves an empty id, and with signing on the email is lost too. With signing
  // off the broken id is dropped as well, but the email is taken without a signature.
  const Case cases[] = {
      {"escaped plus and at",
       &signedOn,
       {{"X-TVN-Tester-Id", "u%2B1"},
        {"X-TVN-Tester-Email", "Ann%2Bx%40Example.com"},
        {"X-TVN-Tester-Sig", sig}},
       "u+1",
       "ann+x@example.com"},
      {"raw plus stays a plus",
       &signedOn,
       {{"X-TVN-Tester-Id", "u+1"},
        {"X-TVN-Tester-Email", " Ann+x@Example.com "},
        {"X-TVN-Tester-Sig", sig}},
       "u+1",
       "ann+x@example.com"},
      {"signature over the lower-cased address",
       &signedOn,
       {{"X-TVN-Tester-Id", "u+1"},
        {"X-TVN-Tester-Email", "Ann+x@Example.com"},
        {"X-TVN-Tester-Sig", IdentifySignature(secret, "u+1", "ann+x@example.com")}},
       "",
       ""},
      {"malformed escape empties the id",
       &signedOn,
       {{"X-TVN-Tester-Id", "u%2"}, {"X-TVN-Tester-Email", "a@b.c"}, {"X-TVN-Tester-Sig", sig}},
       "",
       ""},
      {"no signature", &signedOn, {{"X-TVN-Tester-Id", "u+1"}}, "", ""},
      {"signing off",
       &signedOff,
       {{"X-TVN-Tester-Id", "u%zz"}, {"X-TVN-Tester-Email", "A@B.C"}},
       "",
       "a@b.c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new request for each case, since headers are added and would otherwise pile up from one
    // case to the next.
    http::Request r;
    for (const auto& [name, value] : c.headers) r.headers.add(name, value);
    VerifiedIdentity who = app_.server().projects().testerContact(r, *c.project);
    EXPECT_EQ(who.id, c.id);
    EXPECT_EQ(who.email, c.email);
  }
}

}  // namespace
}  // namespace tvn
