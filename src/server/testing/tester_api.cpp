// The tester's side of the widget: the check every tester request passes, the
// proof for a tester key, the tester's tasks and results, own reports and
// screenshots.
#include <boost/describe.hpp>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8.h"
#include "http/file_answer.h"
#include "markdown/markdown.h"
#include "server/core/client_ip.h"
#include "server/core/errors.h"
#include "server/core/report_files.h"
#include "server/core/respond.h"
#include "server/errors/codes.h"
#include "server/intake/report_clean.h"
#include "server/intake/tester.h"
#include "server/testing/codes.h"
#include "server/testing/testing_api.h"
#include "store/reports/reports.h"
#include "store/testing/codes.h"

namespace tvn {
using namespace server;

namespace {

// Each limit is counted under its own key: kIssueLimit and kFailLimit per client address and
// project, kTesterLimit and kShotLimit per project and tester reference.
constexpr int kIssueLimit = 120;
constexpr int kFailLimit = 120;
constexpr int kTesterLimit = 300;
constexpr int kShotLimit = 600;
constexpr std::int64_t kMineMax = 50;

struct TesterBody {
  std::string tester_key;
};
BOOST_DESCRIBE_STRUCT(TesterBody, (), (tester_key))

struct TokenAnswer {
  std::string tester_token;
};
BOOST_DESCRIBE_STRUCT(TokenAnswer, (), (tester_token))

struct ResultBody {
  std::string result;
  std::string comment;
  std::string name;
  std::string email;
};
BOOST_DESCRIBE_STRUCT(ResultBody, (), (result, comment, name, email))

// A test task as the widget shows it.
struct PublicTask {
  std::int64_t id = 0;
  std::string title;
  std::string description_html;
  std::vector<std::string> steps;
  std::string start_url;
  std::string ends_on;
  // Stays nullopt while the tester has given no result for the task.
  std::optional<TaskResult> result;
};
BOOST_DESCRIBE_STRUCT(PublicTask, (),
                      (id, title, description_html, steps, start_url, ends_on, result))

struct TaskListAnswer {
  std::vector<PublicTask> tasks;
};
BOOST_DESCRIBE_STRUCT(TaskListAnswer, (), (tasks))

struct MineAnswer {
  std::vector<TesterReport> reports;
};
BOOST_DESCRIBE_STRUCT(MineAnswer, (), (reports))

std::optional<std::int64_t> parseSigned(std::string_view s) {
  std::int64_t n = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, n);
  // Zero and negative numbers pass, unlike in positiveTaskID; the task lookup decides about them.
  // "-3" gives -3, while "7a" and the empty text give nullopt.
  if (s.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

std::string_view screenshotType(std::string_view name) {
  // The directory part is cut off first so that a dot in it is not taken for the extension:
  // "a.b/shot" gives no type, "a.b/shot.png" gives image/png. The comparison is exact, so "PNG"
  // and "jpeg" give none either.
  if (auto slash = name.find_last_of('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "";
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "png") return "image/png";
  if (ext == "jpg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return "";
}

}  // namespace

// Returns the tester reference when key and proof hold and the limit is not reached; on nullopt
// the answer has been written and the caller just returns. The order matters: the failure block
// comes first, and the request limit is counted last, so only proven requests use up a tester's
// share.
std::optional<std::string> TestingApi::testerCheck(http::Response& w, const http::Request& r,
                                                   const Project& p, bool screenshot) {
  const std::string ip = limitIP(r, cfg_.trustedProxies);
  // Holds the project key too, so failures in one project do not block the same address in
  // another.
  const std::string failKey = "fail|" + ip + "|" + p.key;
  // An address that keeps failing is refused first, even with a valid proof.
  if (testerFail_.blocked(failKey, now_(), kFailLimit)) {
    writeError(w, 429, errs::testerTooMany);
    return std::nullopt;
  }
  const std::string key(r.header("X-TVN-Tester-Key"));
  const VerifiedIdentity who = projects_.testerContact(r, p);
  // The reference is built from the project, the verified id and the key. publicTester must pass
  // the same three values, or the token it hands out will not verify here.
  const std::string ref = validTesterKey(key) ? testerRef(p.id, who.id, key) : std::string();
  if (ref.empty()) {
    // Called to count the failure; its result does not matter, because the refusal below is sent
    // either way.
    testerFail_.allow(failKey, now_(), kFailLimit);
    writeError(w, 401, errs::testerInvalid);
    return std::nullopt;
  }
  const auto parts = testerProofParts(p.id, ref);
  if (!core_.key().verify(r.header("X-TVN-Tester-Token"),
                          std::vector<std::string_view>(parts.begin(), parts.end()))) {
    // A wrong proof counts and answers just like a bad key, so the answer does not tell which of
    // the two was wrong.
    testerFail_.allow(failKey, now_(), kFailLimit);
    writeError(w, 401, errs::testerInvalid);
    return std::nullopt;
  }
  // Screenshots have a limiter of their own, so loading many pictures does not use up the requests
  // for tasks and results.
  ReportLimiter& limiter = screenshot ? testerShots_ : tester_;
  if (!limiter.allow(p.key + "|" + ref, now_(), screenshot ? kShotLimit : kTesterLimit)) {
    writeError(w, 429, errs::testerTooMany);
    return std::nullopt;
  }
  return ref;
}

std::optional<std::string> TestingApi::testerVerified(http::Response& w, const http::Request& r,
                                                      const Project& p, bool feature) {
  // Tested before the key and the proof, so a switched-off feature answers 404 to everyone and
  // counts no failure.
  if (!feature) {
    writeError(w, 404, errs::featureDisabled);
    return std::nullopt;
  }
  return testerCheck(w, r, p, false);
}

void TestingApi::publicTester(http::Response& w, const http::Request& r) {
  auto p = intake_.publicProject(w, r);
  if (!p) return;
  const Features& f = p->features;
  // One switched-on feature is enough, since the same token serves all three.
  if (!f.tester_feedback && !f.test_tasks && !f.known_issues)
    return writeError(w, 404, errs::featureDisabled);
  // Counted before the body is read, so bad bodies count too.
  if (!testerIssue_.allow(limitIP(r, cfg_.trustedProxies) + "|" + p->key, now_(), kIssueLimit))
    return writeError(w, 429, errs::testerTooMany);
  TesterBody in;
  if (!decode(w, r, in)) return;
  if (!validTesterKey(in.tester_key)) return writeError(w, 400, errs::testerKeyInvalid);
  const VerifiedIdentity who = projects_.testerContact(r, *p);
  // The token covers the id from this request's headers. A tester whose verified id changes gets
  // another reference and needs a new token.
  auto token = testerToken(core_.key(), p->id, testerRef(p->id, who.id, in.tester_key));
  if (!token) return storeErr(w, token.error());
  writeJSON(w, 200, TokenAnswer{std::move(*token)});
}

void TestingApi::publicTasks(http::Response& w, const http::Request& r) {
  auto p = intake_.publicProject(w, r);
  if (!p) return;
  auto ref = testerVerified(w, r, *p, p->features.test_tasks);
  if (!ref) return;
  // Worked out again because testerVerified returns only the reference, while ForTester needs the
  // id and the address.
  const VerifiedIdentity who = projects_.testerContact(r, *p);
  auto tasks = store_.ListTasks(p->id, false);
  if (!tasks) return storeErr(w, tasks.error());
  auto mine = store_.TesterResults(p->id, *ref);
  if (!mine) return storeErr(w, mine.error());
  // Read once, so that all tasks of one answer are judged by the same day even around midnight.
  const std::string today = store_.Today();
  TaskListAnswer out;
  for (const Task& t : *tasks) {
    if (!t.ForTester(today, who.id, who.email)) continue;
    PublicTask pt{t.id, t.title, "", t.steps, t.start_url, t.ends_on, std::nullopt};
    // A description that cannot be rendered leaves the HTML empty; the task is still listed.
    if (auto html = markdown::User(t.description)) pt.description_html = std::move(*html);
    if (auto it = mine->find(t.id); it != mine->end()) {
      // A copy whose identity fields are emptied, so the widget gets the tester's result without
      // the reference, id, name or address stored with it.
      TaskResult own = it->second;
      own.tester.clear();
      own.identify_id.clear();
      own.name.clear();
      own.email.clear();
      pt.result = std::move(own);
    }
    out.tasks.push_back(std::move(pt));
  }
  writeJSON(w, 200, out);
}

void TestingApi::publicTaskResult(http::Response& w, const http::Request& r) {
  auto p = intake_.publicProject(w, r);
  if (!p) return;
  auto ref = testerVerified(w, r, *p, p->features.test_tasks);
  if (!ref) return;
  // A malformed id is not refused yet: it leaves task empty and ends in the same 404 as an unknown
  // one.
  const std::optional<std::int64_t> tid = parseSigned(r.pathValue("tid"));
  ResultBody in;
  if (!decode(w, r, in)) return;
  const VerifiedIdentity who = projects_.testerContact(r, *p);
  std::optional<Task> task;
  if (tid) {
    auto got = store_.GetTask(*tid);
    if (got) {
      task = std::move(*got);
    } else if (!apierr::Is(got.error(), errs::notFound)) {
      return storeErr(w, got.error());
    }
  }
  // A malformed id, an unknown task, another project's task and one not meant for this tester all
  // get the same answer. The test for an empty task must stay first, because the others read from
  // it.
  if (!task || task->project_id != p->id || !task->ForTester(store_.Today(), who.id, who.email))
    return writeError(w, 404, errs::taskUnknown);

  TesterInfo tester{*ref, who.id, truncate(in.name, kTesterNameMax), ""};
  const std::string email(utf8::trimSpace(in.email));
  // An invalid address is left out and the result is still saved. Unlike in publicAffected, the
  // address from the headers does not step in.
  if (validEmail(email)) tester.email = std::string(utf8::prefix(email, kTesterEmailMax));
  const std::string comment(utf8::trimSpace(in.comment));
  if (auto ok = store_.SetTaskResult(task->id, tester, in.result, comment, ""); !ok) {
    // A database failure's text stays inside: storeErr answers it with 500.
    if (ok.error().coded()) return writeError(w, 400, ok.error());
    return storeErr(w, ok.error());
  }
  w.writeHeader(204);
}

void TestingApi::publicMine(http::Response& w, const http::Request& r) {
  auto p = intake_.publicProject(w, r);
  if (!p) return;
  auto ref = testerVerified(w, r, *p, p->features.tester_feedback);
  if (!ref) return;
  auto reports = store_.TesterReports(p->id, *ref, kMineMax);
  if (!reports) return storeErr(w, reports.error());
  writeJSON(w, 200, MineAnswer{std::move(*reports)});
}

void TestingApi::publicMineScreenshot(http::Response& w, const http::Request& r) {
  auto p = intake_.publicProject(w, r);
  if (!p) return;
  // The feature is tested here because testerVerified always counts against the general limit, and
  // this route must reach testerCheck with the screenshot flag set.
  if (!p->features.tester_feedback) return writeError(w, 404, errs::featureDisabled);
  auto ref = testerCheck(w, r, *p, true);
  if (!ref) return;
  const std::string_view rid = r.pathValue("rid");
  // The id becomes part of a directory path below, so its form is checked before it is used. From
  // here on each refusal is the same 404.
  if (!validReportID(rid)) return writeError(w, 404, errs::notFound);
  auto name = store_.TesterScreenshot(p->id, *ref, rid);
  if (!name) return writeError(w, 404, errs::notFound);
  const std::string_view type = screenshotType(*name);
  if (type.empty()) return writeError(w, 404, errs::notFound);
  // A non-empty type proves that the name has a dot, so find_last_of cannot return npos, for which
  // substr would throw. Only the extension is taken from the stored name: "shot.png" leads to the
  // file "screenshot.png".
  const std::string ext(name->substr(name->find_last_of('.')));
  std::string data;
  if (readWholeFile(reportDir(cfg_.dataDir, rid) / ("screenshot" + ext), data) != FileRead::ok)
    return writeError(w, 404, errs::notFound);
  w.header().set("Content-Type", type);
  // If the picture's address is opened as a page of its own, the browser treats it as sandboxed
  // and runs no scripts in it.
  w.header().set("Content-Security-Policy", "sandbox");
  // The picture belongs to one tester, so neither shared caches nor the browser may keep it.
  w.header().set("Cache-Control", "private, no-store");
  http::serveContent(w, r, http::Content{data, type, "", std::nullopt});
}

}  // namespace tvn
