// Report submission: the one request in which the widget delivers a report.
#include <boost/describe.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "base/log.h"
#include "http/multipart.h"
#include "json/bind.h"
#include "json/read.h"
#include "json/write.h"
#include "server/core/errors.h"
#include "server/core/report_files.h"
#include "server/core/respond.h"
#include "server/intake/codes.h"
#include "server/intake/intake_api.h"
#include "server/intake/markings.h"
#include "server/intake/recording_scan.h"
#include "server/intake/report_clean.h"
#include "server/intake/tester.h"
#include "server/projects/identify.h"
#include "store/projects/project.h"
#include "store/reports/report.h"
#include "store/reports/reports.h"

namespace tvn {
using namespace server;

namespace {

// The three part limits and room for the multipart framing.
constexpr std::uint64_t kReportBodyMax = 22085632;
constexpr std::size_t kUserAgentMaxChars = 512;

// Test tasks cannot exist yet, so every named task is one that is not available.
const apierr::Error taskUnknown = apierr::New("task.unknown", "this test task is not available");

struct SubmitAnswer {
  std::string id;
  std::string tester_token;
};
BOOST_DESCRIBE_STRUCT(SubmitAnswer, (), (id, tester_token))
TVN_JSON_OMIT_EMPTY(SubmitAnswer, tester_token)

// The parts of the form as they were read.
struct ReportForm {
  std::optional<ReportBody> body;
  std::string screenshot;
  std::string replay;
};

// Removes a report's directory on every way out unless the report was stored.
class DirCleanup {
 public:
  ~DirCleanup() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void arm(std::filesystem::path dir) { dir_ = std::move(dir); }
  void keep() { dir_.clear(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace

void IntakeApi::submitReport(http::Response& w, const http::Request& r) {
  auto project = publicProject(w, r);
  if (!project) return;

  const std::string ip = limitIP(r, cfg_.trustedProxies);
  if (!reports_.allow("ip|" + ip + "|" + project->key, now_(), 5 * cfg_.reportLimit))
    return writeError(w, 429, errs::tooManyReports);

  auto lease = beginUpload(w, r, project->key);
  if (!lease) return;

  r.body->limit(kReportBodyMax);
  RateReader body(*r.body, now_);

  http::MediaType type = http::parseMediaType(r.header("Content-Type"));
  if (type.type != "multipart/form-data") return writeError(w, 415, errs::multipartRequired);
  auto boundary = type.params.find("boundary");
  if (!type.paramsValid || boundary == type.params.end() || boundary->second.empty())
    return writeError(w, 400, errs::reportInvalid);

  ReportForm form;
  http::MultipartReader parts(body, boundary->second);
  for (;;) {
    auto part = parts.next();
    if (!part) return uploadErr(w, body);
    if (!*part) break;
    const std::string& name = (*part)->formName;
    if (name == "replay") {
      if (!project->replay) return writeError(w, 400, errs::replayDisabled);
      form.replay.clear();
      if (!parts.readPart(form.replay, errs::kReplayPartMaxBytes + 1)) return uploadErr(w, body);
      if (form.replay.size() > errs::kReplayPartMaxBytes)
        return writeError(w, 413, errs::replayPartTooLarge);
    } else if (name == "report") {
      std::string text;
      if (!parts.readPart(text, errs::kReportMaxBytes + 1)) return uploadErr(w, body);
      if (text.size() > errs::kReportMaxBytes) return writeError(w, 413, errs::reportTooLarge);
      auto value = json::parseWhole(text);
      if (!value) return writeInvalidJSON(w, value.error());
      ReportBody parsed;
      if (auto bound = json::bind(*value, parsed); !bound)
        return writeInvalidJSON(w, bound.error());
      form.body = std::move(parsed);
    } else if (name == "screenshot") {
      form.screenshot.clear();
      if (!parts.readPart(form.screenshot, errs::kScreenshotMaxBytes + 1))
        return uploadErr(w, body);
      if (form.screenshot.size() > errs::kScreenshotMaxBytes)
        return writeError(w, 413, errs::screenshotTooLarge);
    }
  }
  if (!form.body) return writeError(w, 400, errs::reportPartMissing);
  ReportBody& in = *form.body;

  const std::string testerKey = validTesterKey(in.tester_key) ? in.tester_key : std::string();
  if (!reports_.allow(ip + "|" + project->key + "|" + testerKey, now_(), cfg_.reportLimit))
    return writeError(w, 429, errs::tooManyReports);

  auto cleaned = cleanReport(in, project->features.request_ids, project->features.traceparent);
  if (!cleaned) return writeError(w, 400, cleaned.error());
  Report report = std::move(*cleaned);

  auto markings = cleanAnnotations(in.annotations);
  if (!markings) return writeError(w, 400, markings.error());
  if (*markings) {
    if (!project->features.annotate) return writeError(w, 400, errs::annotateDisabled);
    if (form.screenshot.empty()) return writeError(w, 400, errs::annotationsInvalid);
    report.annotations = RawJSON{json::write(**markings)};
  }

  VerifiedIdentity who = verifyIdentity(*project, in.user.id, in.user.email, in.user.signature);
  if (who.id.empty()) report.identify = Identity{};

  report.project_id = project->id;
  report.user_agent = truncate(r.header("User-Agent"), kUserAgentMaxChars);
  auto id = NewReportID();
  if (!id) return storeErr(w, id.error());
  report.id = std::move(*id);
  report.lang = langCode(in.lang);

  if (in.task_id > 0) return writeError(w, 400, taskUnknown);

  SubmitAnswer answer{report.id, ""};
  const Features& f = project->features;
  if ((f.tester_feedback || f.test_tasks || f.known_issues) && !testerKey.empty()) {
    report.tester_ref = testerRef(project->id, report.identify.id, testerKey);
    auto token = testerToken(key_, project->id, report.tester_ref);
    if (!token) return storeErr(w, token.error());
    answer.tester_token = std::move(*token);
  }

  std::optional<ReplayData> replay;
  if (!form.replay.empty()) {
    auto scanned = checkReplay(replaySlots_, std::move(form.replay), kReportReplayLimit);
    if (!scanned) {
      const apierr::Error& e = scanned.error();
      int status = e.code == "report.replayTooLarge" ? 413 : e.code == "report.busy" ? 503 : 400;
      return writeError(w, status, e);
    }
    replay = std::move(*scanned);
  }

  const std::filesystem::path dir = reportDir(cfg_.dataDir, report.id);
  DirCleanup cleanup;
  auto fail = [&](const apierr::Error& e) {
    log::printf("report: {}", e.text());
    writeError(w, 500, errs::internalError);
  };
  if (!form.screenshot.empty()) {
    std::string ext = imageExt(form.screenshot);
    if (ext.empty()) return writeError(w, 415, errs::screenshotType);
    if (auto made = makePrivateDirs(dir); !made) return fail(made.error());
    cleanup.arm(dir);
    report.screenshot = "screenshot." + ext;
    if (auto wrote = writePrivateFile(dir / report.screenshot, form.screenshot); !wrote)
      return fail(wrote.error());
  }
  if (replay) {
    cleanup.arm(dir);
    if (auto made = makePrivateDirs(dir); !made) return fail(made.error());
    if (auto wrote = writePrivateFile(dir / "replay.json.gz", replay->gz); !wrote)
      return fail(wrote.error());
    report.replay = "replay.json.gz";
    report.replay_start = replay->start;
    report.replay_end = replay->end;
    report.replay_size = static_cast<std::int64_t>(replay->gz.size());
  }

  cleanup.arm(dir);
  if (auto stored = store_.CreateReport(report); !stored) return storeErr(w, stored.error());
  cleanup.keep();
  writeJSON(w, 201, answer);
}

}  // namespace tvn
