/*
 * Runs the error report and source map endpoints against a live server and judges them by the HTTP
 * reply, by SQL on the server's store and by the files in its data directory. The fixture prepares
 * one project with error capture switched on and a bearer token. Public submissions are multipart
 * bodies with an origin and a forwarded client address, while map uploads, listings and deletions
 * carry the token. Where a stack has to resolve, the map goes up first and the error or report
 * then names the same release, 1.0.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "accounts_support.h"
#include "intake_support.h"
#include "server/core/error_files.h"
#include "sourcemap/map.h"
#include "store/projects/project.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using test::errorCode;
using test::FormPart;
using test::formType;
using test::kMap;
using test::kSiteOrigin;
using test::multipartBody;
using test::parse;
using testing::run;
using testing::scalar;
namespace bj = boost::json;

// Compresses the text into one complete gzip member, so results can be joined to form a file of
// several members. Adding 16 to MAX_WBITS selects the gzip wrapper instead of the zlib one.
// compressBound is meant for the smaller zlib wrapper, so the extra 64 bytes leave room for the
// gzip header and trailer, and a single deflate call with Z_FINISH can write everything.
std::string gzip(std::string_view text) {
  std::string out(compressBound(text.size()) + 64, '\0');
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // zlib declares next_in without const by default, hence the cast; deflate only reads the input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds the JSON of one error part. Both arguments are pasted in unescaped: kind must not need
// JSON escaping, and extra has to start with its own comma, as in ,"context":[1], because it lands
// just before the closing brace. The two frames and release 1.0 are what the source map tests
// resolve, and the token in the page address is there to be masked on storage.
std::string errorJSON(std::string kind = "error", std::string extra = "") {
  return R"({"kind":")" + kind +
         R"j(","message":"boom 42","stack":"Error: boom\n    at f (https://shop.example/assets/app.js:2:1)\n    at g (https://shop.example/assets/app.js:1:6)","url":"https://shop.example/p?token=secret","release":"1.0","session":"s1")j" +
         extra + "}";
}

// gtest builds a new fixture object for each test, so the app, the project and the token are not
// shared and the row counts below start from zero.
class ErrorsAPI : public ::testing::Test {
 protected:
  // Error capture has to be on, or submissions are answered 404 with public.featureDisabled.
  void SetUp() override {
    project_ = test::makeProject(app_.store(), [](Project& p) {
      p.features.error_capture = true;
      p.replay = true;
    });
    token_ = test::bearerFor(app_.store(), "ci", true);
  }

  // Posts a body the way a browser on the allowed site would. The client number becomes the last
  // part of the forwarded address, so different numbers count as different senders for the rate
  // limit; client 7 is 203.0.113.7. Keep it within 0 to 255 so that the address stays valid.
  test::RawResponse submit(const std::string& body, int client = 1, std::string type = formType()) {
    return app_.call(
        "POST", test::reportsPath(project_.key, "errors"),
        {type, "Origin: " + kSiteOrigin, "X-Forwarded-For: 203.0.113." + std::to_string(client)},
        body);
  }
  test::RawResponse submitError(const std::string& json, int client = 1) {
    return submit(multipartBody({{"error", json}}), client);
  }

  // The query is appended as it stands, so a caller that passes one must include the question
  // mark.
  std::string mapsPath(std::string query = "") {
    return "/api/v1/projects/" + std::to_string(project_.id) + "/sourcemaps" + query;
  }
  // The release may come from the query or from a release form part; a part that is present wins
  // even when it is empty.
  test::RawResponse upload(const std::vector<FormPart>& parts, std::string query = "") {
    return app_.call("POST", mapsPath(query), {formType(), token_}, multipartBody(parts));
  }

  // Values come back as text, which is why counts are compared with strings such as "0".
  std::string q(const std::string& sql) { return scalar(app_.store(), sql); }

  test::LiveApp app_;
  Project project_;
  std::string token_;
};

// With the parsing budget taken and its few waiting places full, an upload is
// answered busy at once and stores nothing; once there is room it goes through.
TEST_F(ErrorsAPI, MapUploadBeyondTheParsingBudgetIsBusy) {
  using namespace std::chrono_literals;
  Admission& budget = ServerTestHook::mapParsing(app_.server());
  // Remembered before anything is taken, so the last check can tell whether the whole budget came
  // back.
  const std::int64_t whole = budget.available();
  auto held = budget.take(whole, 0ms);
  ASSERT_TRUE(held);
  std::vector<std::future<bool>> waiting;
  // Four threads ask for one unit each and are ready to wait 60 seconds. The permit is a temporary
  // that ends with the lambda's return statement, so a thread that gets its unit hands it straight
  // back.
  for (int i = 0; i < 4; ++i)
    waiting.push_back(
        std::async(std::launch::async, [&] { return budget.take(1, 60s).has_value(); }));
  // Gives the threads time to start and take their waiting places; an upload sent earlier could
  // find a place free and wait instead of being refused.
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  auto busy = upload({{"file", std::string(kMap), "app.js.map"}}, "?release=1.0");
  EXPECT_EQ(busy.status, 503) << busy.body;
  EXPECT_EQ(errorCode(busy), "sourcemap.busy");
  // The bound lies far below the 60 seconds of the waiting threads, yet leaves room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the upload waited";
  EXPECT_EQ(q("SELECT COUNT(*) FROM sourcemaps"), "0");
  held.reset();
  // get() blocks until that thread has been admitted, so no waiter is left when the second upload
  // starts.
  for (auto& w : waiting) EXPECT_TRUE(w.get());
  auto stored = upload({{"file", std::string(kMap), "app.js.map"}}, "?release=1.0");
  EXPECT_EQ(stored.status, 201) << stored.body;
  EXPECT_EQ(budget.available(), whole) << "the upload kept some of its room";
}

// Sends bodies that must be refused, each with its own status and error code, and then checks that
// none of them left an event behind.
TEST_F(ErrorsAPI, PublicEndpointRefusals) {
  struct Case {
    const char* name;
    std::string body;
    std::string type;
    int status;
    std::string code;
  };
  // 512 * 1024 + 1 bytes, which is enough for the part to be refused with 413.
  const std::string big(524289, 'x');
  const Case cases[] = {
      {"not multipart", errorJSON(), "Content-Type: application/json", 415,
       "report.multipartRequired"},
      {"no error part", multipartBody({{"other", "x"}}), formType(), 400, "error.invalid"},
      {"kind with capital", multipartBody({{"error", errorJSON("Error")}}), formType(), 400,
       "error.invalid"},
      {"broken JSON", multipartBody({{"error", "{"}}), formType(), 400, "common.invalidJSON"},
      {"error part too large", multipartBody({{"error", big}}), formType(), 413, "report.tooLarge"},
      {"context not an object", multipartBody({{"error", errorJSON("error", R"(,"context":[1])")}}),
       formType(), 400, "report.contextInvalid"},
  };
  // A new client number per case keeps the sender limit out of the results.
  int client = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = submit(c.body, client++, c.type);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(errorCode(res), c.code);
  }
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_events"), "0");

  // Switched off: 404 even for a malformed body.
  run(app_.store(), "UPDATE projects SET features = '{\"error_capture\":false}'");
  // The reply is 404 and not 400, so the project's switch is looked at before the body is parsed.
  auto off = submit("garbage", 99);
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(errorCode(off), "public.featureDisabled");
}

// Follows one error with a replay into the group row, the event row and the replay file. Then it
// sends errors that the filters discard and which are still answered 204, so only the row count
// can show the difference.
TEST_F(ErrorsAPI, StoresAnOccurrenceAndDropsFilteredOnes) {
  auto res = submit(multipartBody({{"error", errorJSON()}, {"replay", test::tinyReplay()}}));
  ASSERT_EQ(res.status, 204) << res.body;
  EXPECT_EQ(res.body, "");
  // Joining the columns with || lets a single scalar query check them all.
  EXPECT_EQ(q("SELECT kind || '|' || count || '|' || users || '|' || last_release FROM "
              "error_groups"),
            "error|1|1|1.0");
  const std::string id = q("SELECT id FROM error_events");
  // The value of the token parameter is replaced by an ellipsis before the address is stored.
  EXPECT_EQ(q("SELECT page_url || '|' || replay FROM error_events"),
            "https://shop.example/p?token=…|replay.json.gz");
  EXPECT_TRUE(std::filesystem::exists(errorDir(app_.dataDir(), std::stoll(id)) / "replay.json.gz"));

  struct Drop {
    const char* name;
    std::string json;
  };
  // The project leaves the optional kinds at their defaults, so console errors and 4xx requests
  // are dropped. The last case needs the app's real port, because the frame must point at this
  // server's own embed.js.
  const Drop drops[] = {
      {"console off", errorJSON("console")},
      {"redirect status",
       R"({"kind":"request","request":{"method":"GET","url":"https://api.test/x","status":302}})"},
      {"4xx without the switch",
       R"({"kind":"request","request":{"method":"GET","url":"https://api.test/x","status":404}})"},
      {"bare script error", R"({"kind":"error","message":"Script error."})"},
      {"widget's own frame", R"j({"kind":"error","message":"m","stack":"at f (http://127.0.0.1:)j" +
                                 std::to_string(app_.port()) + R"j(/embed.js:1:1)"})j"},
  };
  for (const Drop& d : drops) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(submitError(d.json, 2).status, 204);
  }
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_events"), "1");

  // Status 0 passes, and a request without message gets one made of its parts.
  EXPECT_EQ(
      submitError(
          R"({"kind":"request","request":{"method":"POST","url":"https://api.test/x","status":0}})",
          3)
          .status,
      204);
  EXPECT_EQ(q("SELECT message FROM error_events WHERE request <> ''"),
            "POST https://api.test/x → 0");
}

// Tells two limits apart: 60 reports from one sender, and 120 occurrences of one error across
// senders. The client numbers are chosen so that only one of the limits can be the cause of each
// refusal.
TEST_F(ErrorsAPI, SenderAndGroupLimits) {
  for (int i = 0; i < 60; ++i) ASSERT_EQ(submitError(errorJSON(), 1).status, 204);
  auto refused = submitError(errorJSON(), 1);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(errorCode(refused), "error.tooMany");
  // The same error from other senders: 120 admitted in all, the 121st refused.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(submitError(errorJSON(), 2 + i % 3).status, 204);
  // Clients 2, 3 and 4 sent 20 reports each and client 7 none so far, so this 429 can only come
  // from the limit on the error itself.
  EXPECT_EQ(submitError(errorJSON(), 7).status, 429);
  // The refused reports are not counted.
  EXPECT_EQ(q("SELECT count FROM error_groups"), "120");
  // Another error still passes.
  EXPECT_EQ(submitError(errorJSON("rejection"), 8).status, 204);
  // Only the 20 newest examples stay, with their files.
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_events WHERE group_id = (SELECT MIN(id) FROM "
              "error_groups)"),
            "20");
}

TEST_F(ErrorsAPI, GroupLimitDropsNewErrorsSilently) {
  // The recursive query writes 5000 groups, g1 to g5000, straight into the table, because sending
  // that many reports would run into the sender limit. The error sent next would need group 5001.
  run(app_.store(),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO error_groups (project_id, fingerprint, kind, title, first_seen, last_seen, "
      "created_at, updated_at) SELECT " +
          std::to_string(project_.id) + ", 'g' || i, 'error', 't', 1, 1, 1, 1 FROM n");
  EXPECT_EQ(submitError(errorJSON()).status, 204);
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_events"), "0");
}

// Takes one map through its whole life: upload, replacement, refused uploads, listing and
// deletion. The steps build on each other; the count of one map after the refusals, for example,
// relies on the replacement before them.
TEST_F(ErrorsAPI, SourcemapUploadReplaceListDelete) {
  // A gzip upload of two members, with a prefix for a bare name.
  const std::string twoMembers = gzip(kMap.substr(0, 40)) + gzip(kMap.substr(40));
  // The map text is cut after 40 bytes and each piece is compressed on its own, so a reader that
  // stopped after the first member would see broken JSON.
  auto res = upload({{"file", twoMembers, "app.js.map"}}, "?release=1.0&prefix=/assets/");
  ASSERT_EQ(res.status, 201) << res.body;
  auto first = parse(res).as_object();
  EXPECT_EQ(first.at("release"), "1.0");
  // The prefix /assets/ and the file name app.js.map give /assets/app.js; the .map ending is
  // dropped.
  EXPECT_EQ(first.at("maps").as_array()[0].at("name"), "/assets/app.js");
  EXPECT_EQ(first.at("maps").as_array()[0].at("has_content"), true);
  const std::int64_t oldID = first.at("maps").as_array()[0].at("id").as_int64();
  EXPECT_TRUE(std::filesystem::exists(mapFile(app_.dataDir(), oldID)));
  // Its index file is written by the upload and current for the map file, so
  // the first lookup maps it instead of parsing the map again.
  auto key = mapFileKey(mapFile(app_.dataDir(), oldID));
  ASSERT_TRUE(key);
  auto indexed = sourcemap::openIndex(mapIndexFile(app_.dataDir(), oldID), *key);
  ASSERT_TRUE(indexed) << indexed.error().text();
  EXPECT_EQ(indexed->Sources().size(), 1u);

  // The same name again replaces the map and its file.
  res = upload({{"release", "1.0"}, {"file", std::string(kMap), "/assets/app.js.map"}});
  ASSERT_EQ(res.status, 201) << res.body;
  auto second = parse(res).as_object().at("maps").as_array()[0].as_object();
  EXPECT_EQ(second.at("replaced"), true);
  const std::int64_t newID = second.at("id").as_int64();
  // A replacement gets a new id and so new paths. Had the id been reused, the checks for the old
  // and the new file could not both hold.
  EXPECT_FALSE(std::filesystem::exists(mapFile(app_.dataDir(), oldID)));
  EXPECT_FALSE(std::filesystem::exists(mapIndexFile(app_.dataDir(), oldID)));
  EXPECT_TRUE(std::filesystem::exists(mapFile(app_.dataDir(), newID)));
  EXPECT_TRUE(std::filesystem::exists(mapIndexFile(app_.dataDir(), newID)));

  // Refusals store nothing.
  struct Case {
    const char* name;
    std::vector<FormPart> parts;
    std::string query;
    int status;
    std::string code;
  };
  // The gzip case starts with real gzip magic bytes, so it fails while being unpacked and not as
  // plain JSON. The escape \x08 may be followed directly by the word garbage because g is not a
  // hex digit.
  const Case cases[] = {
      {"empty release part wins",
       {{"release", ""}, {"file", std::string(kMap), "/b.js.map"}},
       "?release=1.0",
       400,
       "sourcemap.releaseRequired"},
      {"no files", {{"release", "1.0"}}, "", 400, "sourcemap.noFiles"},
      {"not a map", {{"file", "{}", "/b.js.map"}}, "?release=1.0", 400, "sourcemap.invalid"},
      {"index map",
       {{"file", R"({"version":3,"sections":[{"offset":{"line":0,"column":0},"map":{}}]})",
         "/b.js.map"}},
       "?release=1.0",
       400,
       "sourcemap.indexMapUnsupported"},
      {"name with ..",
       {{"file", std::string(kMap), "/a/../b.js.map"}},
       "?release=1.0",
       400,
       "sourcemap.nameInvalid"},
      {"bad gzip",
       {{"file", "\x1f\x8b\x08garbage", "/b.js.map"}},
       "?release=1.0",
       400,
       "sourcemap.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload(c.parts, c.query);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(errorCode(r), c.code);
  }
  // 201 maps in one request are too many, and the request is refused as a whole: no map of release
  // 2.0 is kept.
  std::vector<FormPart> many;
  for (int i = 0; i < 201; ++i)
    many.push_back({"file", std::string(kMap), "/m" + std::to_string(i) + ".js.map"});
  auto tooMany = upload(many, "?release=2.0");
  EXPECT_EQ(tooMany.status, 400);
  EXPECT_EQ(errorCode(tooMany), "sourcemap.tooMany");
  EXPECT_EQ(q("SELECT COUNT(*) FROM sourcemaps"), "1");

  auto list = parse(app_.call("GET", mapsPath(), {token_})).as_object();
  EXPECT_EQ(list.at("keep"), 10);
  ASSERT_EQ(list.at("releases").as_array().size(), 1u);

  auto del = app_.call("DELETE", mapsPath("?release=1.0"), {token_});
  EXPECT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(parse(del).at("deleted"), 1);
  EXPECT_FALSE(std::filesystem::exists(mapFile(app_.dataDir(), newID)));
  EXPECT_FALSE(std::filesystem::exists(mapIndexFile(app_.dataDir(), newID)));
  // The release is already gone, so deleting it again finds nothing, and a deletion that names no
  // release is refused.
  EXPECT_EQ(app_.call("DELETE", mapsPath("?release=1.0"), {token_}).status, 404);
  EXPECT_EQ(errorCode(app_.call("DELETE", mapsPath(), {token_})), "sourcemap.releaseRequired");
  // One log row in all: neither the replacement nor the two failed deletions added another.
  EXPECT_EQ(q("SELECT COUNT(*) || ':' || reason FROM deletion_log"), "1:sourcemaps");
}

// The map has to be uploaded before the error is sent, because the aliases and the culprit checked
// next are made from the stack as it arrives.
TEST_F(ErrorsAPI, MappedStacksGroupAndResolveInTheReportView) {
  ASSERT_EQ(upload({{"file", std::string(kMap), "/assets/app.js.map"}}, "?release=1.0").status,
            201);
  ASSERT_EQ(submitError(errorJSON()).status, 204);
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_aliases"), "2");  // mapped and raw
  EXPECT_EQ(q("SELECT culprit FROM error_groups").find("src/a.ts") != std::string::npos, true);

  // The report is inserted directly, with two errors in its context. The first stack has no frame
  // to resolve, the second points into the mapped file.
  const std::string rid = "r_aaaaaaaaaaaaaaaa";
  run(app_.store(),
      "INSERT INTO reports (id, project_id, kind, name, comment, created_at, release, context) "
      "VALUES ('" +
          rid + "', " + std::to_string(project_.id) +
          ", 'bug', 'n', 'c', 1, '1.0', '{\"errors\":[{\"stack\":\"x\"},{\"stack\":\"at f "
          "(https://shop.example/assets/app.js:2:1)\"}]}')");
  auto view = parse(app_.call("GET", "/api/v1/reports/" + rid, {token_})).as_object();
  ASSERT_TRUE(view.contains("resolved"));
  const auto& resolved = view.at("resolved").as_object();
  // The keys of resolved are positions in the errors array, written as strings, so the second
  // error appears under "1" and the first is absent.
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved.at("1").as_array()[0].at("original").at("source"), "src/a.ts");
}

TEST_F(ErrorsAPI, ProjectDeletionRemovesErrorAndMapFiles) {
  ASSERT_EQ(upload({{"file", std::string(kMap), "/assets/app.js.map"}}, "?release=1.0").status,
            201);
  ASSERT_EQ(submit(multipartBody({{"error", errorJSON()}, {"replay", test::tinyReplay()}})).status,
            204);
  // Both ids are read before the deletion because the paths checked afterwards are derived from
  // them.
  const std::int64_t event = std::stoll(q("SELECT id FROM error_events"));
  const std::int64_t map = std::stoll(q("SELECT id FROM sourcemaps"));
  // Proves that the paths are right; without this, the checks after the deletion would also pass
  // for a wrong path.
  ASSERT_TRUE(std::filesystem::exists(errorDir(app_.dataDir(), event)));
  ASSERT_TRUE(std::filesystem::exists(mapFile(app_.dataDir(), map)));
  auto res = app_.call("DELETE", "/api/v1/projects/" + std::to_string(project_.id), {token_});
  ASSERT_EQ(res.status, 204) << res.body;
  EXPECT_FALSE(std::filesystem::exists(errorDir(app_.dataDir(), event)));
  EXPECT_FALSE(std::filesystem::exists(mapFile(app_.dataDir(), map)));
}

}  // namespace
}  // namespace tvn
