// Report submission over a real socket: the road's answers and what each
// request left in the database and the data directory.
#include <gtest/gtest.h>

#include <thread>

#include "api/intake_support.h"
#include "recording/scan.h"
#include "server/core/secrets.h"
#include "server/intake/spooled_part.h"
#include "server/intake/tester.h"
#include "server/projects/identify.h"
#include "store/reports/reports.h"

namespace tvn {
namespace {

using test::FormPart;

// Accepted as it stands. The size cases pad it with blanks, which JSON allows after the object.
const std::string kReport = R"({"kind":"bug","name":"Ann","comment":"Broken button"})";
const std::string kMarks =
    R"({"width":100,"height":80,"shapes":[{"type":"rect","x":1,"y":1,"w":10,"h":10,"color":"#e11d48"}]})";

// The members go in after a comma, so the argument must hold at least one complete member and no
// comma at either end. An empty string would leave a trailing comma and so invalid JSON.
std::string reportWith(const std::string& members) {
  return R"({"kind":"bug","name":"Ann","comment":"Broken button",)" + members + "}";
}

// Gives each test its own running app with two projects: full_ takes recordings and tester
// feedback, plain_ takes neither recordings nor markings. Tests submit through post and then
// compare the answer with the database and the data directory.
class Intake : public ::testing::Test {
 protected:
  // The high limit keeps the many requests of one test, all from the same address, from being
  // answered with 429.
  Intake()
      : app_([](Config& c) { c.reportLimit = 1000; }),
        full_(test::makeProject(app_.store(),
                                [](Project& p) {
                                  // features.annotate is left at its default, and the markings
                                  // cases in the table need that default to be on.
                                  p.replay = true;
                                  p.features.tester_feedback = true;
                                })),
        plain_(test::makeProject(app_.store(), [](Project& p) {
          p.replay = false;
          p.features.annotate = false;
        })) {}

  // Sends the allowed Origin with each request. An empty type leaves out the Content-Type header
  // altogether, which is how the table reaches the answer for a missing one.
  test::RawResponse post(const std::string& key, const std::string& body,
                         const std::string& type = test::formType(),
                         std::vector<std::string> extra = {}) {
    std::vector<std::string> headers = {"Origin: " + test::kSiteOrigin};
    if (!type.empty()) headers.push_back(type);
    headers.insert(headers.end(), extra.begin(), extra.end());
    return app_.call("POST", test::reportsPath(key), headers, body);
  }

  // Must stay declared before the projects: members are initialised in the order of declaration,
  // and both projects are created in this app's store.
  test::LiveApp app_;
  Project full_;
  Project plain_;
};

TEST_F(Intake, TheRoadAsATable) {
  struct Case {
    const char* label;
    bool plainProject;  // the project with recordings and markings off
    std::vector<FormPart> parts;
    int status;
    const char* code;                // "" for success
    // Must be given in alphabetical order, because the names found on disk are sorted before they
    // are compared.
    std::vector<const char*> files;  // files in the report's directory on success
    // Stands last and has a default, so a case only names a content type when it differs from the
    // usual form.
    std::string contentType = test::formType();
  };
  const std::string gif = "GIF89a" + std::string(20, 'g');
  // Parts past the spooling threshold travel through temporary files.
  const std::string bigReplay = test::bigReplay(600000);
  // Packed here so that one case can upload the recording already compressed. Near-random letters
  // from an alphabet of 26 need about 4.7 bits each, so 600000 of them still take up roughly
  // 350000 bytes.
  auto packed = checkReplay(bigReplay, kReportReplayLimit);
  ASSERT_TRUE(packed);
  // Guards the premise of the large cases: if the threshold rose above this size, the gzip case
  // would still pass but no longer go through a temporary file.
  ASSERT_GT(packed->gz.size(), kSpoolThreshold);
  const std::string bigGif = "GIF89a" + std::string(400000, 'g');
  // Sizes are set to the byte: the report part is padded to 1048576, which passes, and to 1048577,
  // which does not. The screenshot and the recording are each sent one byte over, at 5242881 and
  // 15728641. Some cases fix which error wins: a broken recording is reported before a GIF
  // screenshot although the GIF comes first in the form, and a project without recordings refuses
  // even an empty recording part. When a part is repeated, the last one counts, so a GIF followed
  // by a PNG is accepted.
  const Case cases[] = {
      {"report alone", false, {{"report", kReport}}, 201, "", {}},
      {"screenshot named blob and a recording",
       false,
       {{"report", kReport},
        {"screenshot", test::pngBytes(), "blob"},
        {"replay", test::tinyReplay(), "blob"}},
       201,
       "",
       {"replay.json.gz", "screenshot.png"}},
      {"markings on a screenshot",
       false,
       {{"report", reportWith(R"("annotations":)" + kMarks)},
        {"screenshot", "\xFF\xD8\xFFjpeg", "blob"}},
       201,
       "",
       {"screenshot.jpg"}},
      {"media type in capitals",
       false,
       {{"report", kReport}},
       201,
       "",
       {},
       "Content-Type: MULTIPART/FORM-DATA; BOUNDARY=" + test::kBoundary},
      {"no content type", false, {{"report", kReport}}, 415, "report.multipartRequired", {}, ""},
      {"multipart/mixed",
       false,
       {{"report", kReport}},
       415,
       "report.multipartRequired",
       {},
       "Content-Type: multipart/mixed; boundary=" + test::kBoundary},
      {"no boundary",
       false,
       {{"report", kReport}},
       400,
       "report.invalid",
       {},
       "Content-Type: multipart/form-data"},
      {"only a screenshot",
       false,
       {{"screenshot", test::pngBytes(), "blob"}},
       400,
       "report.invalid",
       {}},
      {"recording on a project without recordings, even empty",
       true,
       {{"report", kReport}, {"replay", "", "blob"}},
       400,
       "report.replayDisabled",
       {}},
      {"report part one byte over",
       false,
       {{"report", kReport + std::string(1048577 - kReport.size(), ' ')}},
       413,
       "report.tooLarge",
       {}},
      {"report part exactly at the limit",
       false,
       {{"report", kReport + std::string(1048576 - kReport.size(), ' ')}},
       201,
       "",
       {}},
      {"text after the JSON",
       false,
       {{"report", kReport + " trailing"}},
       400,
       "common.invalidJSON",
       {}},
      {"not JSON", false, {{"report", "kind=bug"}}, 400, "common.invalidJSON", {}},
      {"screenshot one byte over",
       false,
       {{"report", kReport}, {"screenshot", test::pngBytes(5242881), "blob"}},
       413,
       "report.screenshotTooLarge",
       {}},
      {"GIF screenshot",
       false,
       {{"report", kReport}, {"screenshot", gif, "blob"}},
       415,
       "report.screenshotType",
       {}},
      {"GIF screenshot after a broken recording: the recording is judged first",
       false,
       {{"report", kReport}, {"screenshot", gif, "blob"}, {"replay", "[1,2]", "blob"}},
       400,
       "report.replayInvalid",
       {}},
      {"markings with an empty screenshot",
       false,
       {{"report", reportWith(R"("annotations":)" + kMarks)}, {"screenshot", "", "blob"}},
       400,
       "report.annotationsInvalid",
       {}},
      {"markings on a project without them",
       true,
       {{"report", reportWith(R"("annotations":)" + kMarks)}},
       400,
       "report.annotateDisabled",
       {}},
      {"markings without shapes count as none",
       true,
       {{"report", reportWith(R"("annotations":{"width":10,"height":10,"shapes":[]})")}},
       201,
       "",
       {}},
      {"a task that does not exist",
       false,
       {{"report", reportWith(R"("task_id":5)")}},
       400,
       "task.unknown",
       {}},
      {"task 0 is no task", false, {{"report", reportWith(R"("task_id":0)")}}, 201, "", {}},
      {"no comment",
       false,
       {{"report", R"({"kind":"bug","name":"Ann"})"}},
       400,
       "report.commentRequired",
       {}},
      {"context that is no object",
       false,
       {{"report", reportWith(R"("context":[1])")}},
       400,
       "report.contextInvalid",
       {}},
      {"two screenshots: the second counts",
       false,
       {{"report", kReport}, {"screenshot", gif, "blob"}, {"screenshot", test::pngBytes(), "blob"}},
       201,
       "",
       {"screenshot.png"}},
      {"large screenshot and large plain recording",
       false,
       {{"report", kReport},
        {"screenshot", test::pngBytes(400000), "blob"},
        {"replay", bigReplay, "blob"}},
       201,
       "",
       {"replay.json.gz", "screenshot.png"}},
      {"large gzip recording",
       false,
       {{"report", kReport}, {"replay", packed->gz, "blob"}},
       201,
       "",
       {"replay.json.gz"}},
      {"large GIF screenshot",
       false,
       {{"report", kReport}, {"screenshot", bigGif, "blob"}, {"replay", bigReplay, "blob"}},
       415,
       "report.screenshotType",
       {}},
      {"large broken recording",
       false,
       {{"report", kReport},
        {"screenshot", test::pngBytes(400000), "blob"},
        {"replay", bigReplay + "x", "blob"}},
       400,
       "report.replayInvalid",
       {}},
      {"recording part one byte over",
       false,
       {{"report", kReport}, {"replay", std::string(15728641, ' '), "blob"}},
       413,
       "report.replayTooLarge",
       {}},
      {"large screenshot, then no report part",
       false,
       {{"screenshot", test::pngBytes(400000), "blob"}},
       400,
       "report.invalid",
       {}},
      {"unknown parts are skipped",
       false,
       {{"other", std::string(3000, 'o')}, {"report", kReport}, {"x", "y"}},
       201,
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one app and the accepted ones leave rows and directories behind, so each
    // case is measured against the counts just before it.
    const int rowsBefore = test::reportRows(app_.store());
    const int dirsBefore = test::reportDirs(app_.dataDir());
    const Project& p = c.plainProject ? plain_ : full_;
    auto res = post(p.key, test::multipartBody(c.parts), c.contentType);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(test::errorCode(res), c.code);
    // Checked for refusals as well as successes: without these headers a page on another origin
    // could not read the error code.
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), test::kSiteOrigin);
    EXPECT_EQ(res.header("Vary"), "Origin");
    // A refusal must leave no trace, neither a row nor a directory, even when large parts had
    // already been received.
    if (c.status != 201) {
      EXPECT_EQ(test::reportRows(app_.store()), rowsBefore);
      EXPECT_EQ(test::reportDirs(app_.dataDir()), dirsBefore);
      continue;
    }
    EXPECT_EQ(test::reportRows(app_.store()), rowsBefore + 1);
    auto answer = boost::json::parse(res.body).as_object();
    std::string id(answer.at("id").as_string());
    auto stored = app_.store().GetReport(id);
    // An ASSERT ends the whole test and not just this case, so the cases after it do not run.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->project_id, p.id);
    const auto dir = app_.dataDir() / "files/reports" / id;
    std::vector<std::string> files;
    // A report without files may have no directory at all. The error code then ends the loop at
    // once and files stays empty, which is what such a case expects.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      files.push_back(it->path().filename().string());
    // directory_iterator gives no particular order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, std::vector<std::string>(c.files.begin(), c.files.end()));
    if (!files.empty()) {
      // The mask drops the file type and special bits; what remains must be read, write and search
      // for the owner and nothing for group or others.
      EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all);
    }
    for (const auto& f : files) {
      if (f.starts_with("screenshot")) {
        EXPECT_EQ(stored->screenshot, f);
      }
      if (f == "replay.json.gz") {
        EXPECT_EQ(stored->replay, f);
        // Start and end are the smallest and largest timestamps, not those of the first and last
        // event. In the large recording the third event is at 1700000000200, between the other
        // two, so the same values hold for both recordings.
        EXPECT_EQ(stored->replay_start, 1700000000000);
        EXPECT_EQ(stored->replay_end, 1700000000500);
        // The size is that of the compressed file on disk, not of the part that was uploaded.
        EXPECT_EQ(stored->replay_size,
                  static_cast<std::int64_t>(std::filesystem::file_size(dir / f)));
      }
    }
  }
}

TEST_F(Intake, StoredFieldsAndTesterProof) {
  // Long enough to count as a tester key; the second half of the test shows that 31 characters are
  // not.
  const std::string testerKey(40, 'k');
  auto res = post(
      full_.key,
      test::multipartBody(
          {{"report",
            reportWith(
                R"("tester_key":")" + testerKey +
                R"(","lang":"de-CH","user":{"id":"u1","name":"Ann","email":"ann@shop.example"})")}}),
      test::formType(), {"User-Agent: " + std::string(600, 'a')});
  ASSERT_EQ(res.status, 201) << res.body;
  auto answer = boost::json::parse(res.body).as_object();
  ASSERT_TRUE(answer.contains("tester_token"));
  auto stored = app_.store().GetReport(std::string(answer.at("id").as_string()));
  ASSERT_TRUE(stored.has_value());
  // The stored language is cut down to its first part, de-CH to de, and the browser string of 600
  // characters to 512.
  EXPECT_EQ(stored->lang, "de");
  EXPECT_EQ(stored->user_agent, std::string(512, 'a'));
  EXPECT_EQ(stored->identify.id, "u1");
  // The reference depends on the project, the user id and the key, so the same key gives a
  // different one in another project.
  EXPECT_EQ(stored->tester_ref, testerRef(full_.id, "u1", testerKey));

  // A key of 31 characters makes no reference and no proof.
  auto shortKey = post(
      full_.key, test::multipartBody(
                     {{"report", reportWith(R"("tester_key":")" + std::string(31, 'k') + "\"")}}));
  ASSERT_EQ(shortKey.status, 201);
  answer = boost::json::parse(shortKey.body).as_object();
  EXPECT_FALSE(answer.contains("tester_token"));
  // A key that is too short does not spoil the report: it is stored with an empty reference.
  EXPECT_EQ(app_.store().GetReport(std::string(answer.at("id").as_string()))->tester_ref, "");
}

TEST_F(Intake, ReportsNamingATask) {
  Project tasks = test::makeProject(app_.store(), [](Project& p) {
    p.features.test_tasks = true;
    p.features.tester_feedback = true;
  });
  const std::string pid = std::to_string(tasks.id);
  // Each row differs in one respect: 1 is open to everyone, 2 is archived, 3 belongs to full_ and
  // 4 admits a single address. An empty audience list means no restriction.
  testing::run(app_.store(),
               "INSERT INTO test_tasks (id, project_id, title, audience, active, archived_at, "
               "created_at, updated_at) VALUES "
               "(1, " +
                   pid + ", 'Pay', '[]', 1, 0, 1, 1), (2, " + pid +
                   ", 'Old', '[]', 1, 5, 1, 1), (3, " + std::to_string(full_.id) +
                   ", 'Foreign', '[]', 1, 0, 1, 1), (4, " + pid +
                   ", 'Vip', '[\"vip@shop.example\"]', 1, 0, 1, 1)");
  const std::string testerKey(40, 'k');
  // more is placed inside the report object right after the tester key, so it has to begin with a
  // comma.
  auto send = [&](const Project& p, int task, const std::string& more = "") {
    return post(p.key,
                test::multipartBody(
                    {{"report", reportWith(R"("task_id":)" + std::to_string(task) +
                                           R"(,"tester_key":")" + testerKey + "\"" + more)}}));
  };
  const int before = test::reportRows(app_.store());
  // In the last row task 3 does belong to full_, but that project has not switched test tasks on.
  // All four refusals carry the same code, so the answer does not tell why a task cannot be used.
  for (auto [label, project, task] : {std::tuple{"archived", &tasks, 2},
                                      {"another project's", &tasks, 3},
                                      {"audience without the tester", &tasks, 4},
                                      {"tasks switched off", &full_, 3}}) {
    auto res = send(*project, task);
    EXPECT_EQ(res.status, 400) << label;
    EXPECT_EQ(test::errorCode(res), "task.unknown") << label;
  }
  EXPECT_EQ(test::reportRows(app_.store()), before) << "nothing stored";

  auto res = send(tasks, 1);
  ASSERT_EQ(res.status, 201) << res.body;
  const std::string id(boost::json::parse(res.body).at("id").as_string());
  // task_id is optional, so it is dereferenced here; the report is known to name a task.
  EXPECT_EQ(*app_.store().GetReport(id)->task_id, 1);
  // Naming a task in a report also records a result of "problem" for that tester. No user was
  // sent, so the reference is computed with an empty user id.
  EXPECT_EQ(testing::scalar(app_.store(),
                            "SELECT result || ' ' || report_id || ' ' || tester_ref FROM "
                            "test_results WHERE task_id = 1"),
            "problem " + id + " " + testerRef(tasks.id, "", testerKey));

  // The audience admits the report's own address on a project without signing.
  res = send(tasks, 4, R"(,"email":"VIP@shop.example")");
  // The report gives VIP in capitals and the audience has it in small letters, so the addresses
  // are compared without regard to case.
  EXPECT_EQ(res.status, 201) << res.body;
}

TEST_F(Intake, IdentityIsKeptOnlyWhenItCounts) {
  const std::string secret(64, 'a');
  Project signedProject = test::makeProject(app_.store());
  // The secret has to be sealed with the key from the app's own data directory and for this
  // project's purpose. Otherwise the server could not open it, and the matching signature below
  // would fail.
  InstanceKey key(app_.dataDir().string(), "");
  auto sealed = key.encryptSecret(secret, identifyPurpose(signedProject.id));
  ASSERT_TRUE(sealed.has_value());
  // Written straight to the database, so the signedProject object does not carry the secret; the
  // test only uses its id and key.
  testing::run(app_.store(), "UPDATE projects SET identify_secret = '" + *sealed +
                                 "' WHERE id = " + std::to_string(signedProject.id));
  // The signature covers the id and the address together, so the matching case must send exactly
  // these two values.
  const std::string good = IdentifySignature(secret, "u1", "ann@shop.example");
  struct Case {
    const char* label;
    const Project* project;
    std::string user;
    std::string wantID;
  };
  const Case cases[] = {
      {"unsigned project keeps an id", &full_, R"({"id":"u1","name":"Ann"})", "u1"},
      {"an empty id drops the identity", &full_, R"({"id":"","name":"Ann","email":"a@b.example"})",
       ""},
      {"a matching signature", &signedProject,
       R"({"id":"u1","email":"ann@shop.example","signature":")" + good + "\"}", "u1"},
      {"a wrong signature", &signedProject,
       R"({"id":"u1","email":"ann@shop.example","signature":")" + std::string(64, '0') + "\"}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res =
        post(c.project->key, test::multipartBody({{"report", reportWith(R"("user":)" + c.user)}}));
    // A failed proof of identity does not refuse the report; it is stored without the identity.
    ASSERT_EQ(res.status, 201) << res.body;
    auto stored =
        app_.store().GetReport(std::string(boost::json::parse(res.body).at("id").as_string()));
    EXPECT_EQ(stored->identify.id, c.wantID);
    // The identity is dropped as a whole. Keeping the name or address beside an empty id would
    // store a claim that was not proven.
    if (c.wantID.empty()) {
      EXPECT_EQ(stored->identify.name, "");
      EXPECT_EQ(stored->identify.email, "");
    }
  }
}

TEST_F(Intake, ALateFailureRemovesTheReportDirectory) {
  // The trigger makes the insert of the report row fail although the request itself is valid, so
  // the failure comes from the database and not from a check of the form.
  testing::run(
      app_.store(),
      "CREATE TRIGGER no_reports BEFORE INSERT ON reports BEGIN SELECT RAISE(ABORT, 'full'); END");
  auto res = post(full_.key, test::multipartBody({{"report", kReport},
                                                  {"screenshot", test::pngBytes(), "blob"},
                                                  {"replay", test::tinyReplay(), "blob"}}));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(test::errorCode(res), "common.internalError");
  // No report was stored before in this test, so the count must be zero and not merely unchanged.
  EXPECT_EQ(test::reportDirs(app_.dataDir()), 0);
  EXPECT_EQ(test::reportRows(app_.store()), 0);
}

// Uses its own app instead of the Intake fixture, whose limit of 1000 would never be reached here.
TEST(IntakeLimits, PerTesterThenPerAddress) {
  test::LiveApp app([](Config& c) { c.reportLimit = 2; });  // 2 per tester, 10 per address
  Project p = test::makeProject(app.store());
  auto send = [&](const std::string& testerKey) {
    return app.call(
        "POST", test::reportsPath(p.key), {"Origin: " + test::kSiteOrigin, test::formType()},
        test::multipartBody({{"report", reportWith(R"("tester_key":")" + testerKey + "\"")}}));
  };
  // 32 characters, enough for the key to identify a tester; each tester has an allowance of two
  // reports.
  const std::string a(32, 'a');
  EXPECT_EQ(send(a).status, 201);
  EXPECT_EQ(send(a).status, 201);
  auto third = send(a);
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(test::errorCode(third), "report.tooMany");
  // The refusal needs this header too, or the page could not read the code and tell the user why.
  EXPECT_EQ(third.header("Access-Control-Allow-Origin"), test::kSiteOrigin);
  // Three hits so far count against the address; seven more testers fit.
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(send(std::string(32, static_cast<char>('b' + i))).status, 201);
  // This tester is new and has sent nothing yet, so only the limit per address can refuse the
  // report: 3 + 7 makes the 10 hits allowed.
  EXPECT_EQ(send(std::string(32, 'z')).status, 429);
  // Two reports from the first tester and seven from the others. The refused third one used up a
  // hit for the address but stored nothing.
  EXPECT_EQ(test::reportRows(app.store()), 9);
}

}  // namespace
}  // namespace tvn
