// Report submission: the one request in which the widget delivers a report.
#include <boost/describe.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "http/multipart.h"
#include "json/bind.h"
#include "json/read.h"
#include "json/write.h"
#include "recording/scan.h"
#include "server/core/errors.h"
#include "server/core/report_files.h"
#include "server/core/respond.h"
#include "server/intake/codes.h"
#include "server/intake/intake_api.h"
#include "server/intake/markings.h"
#include "server/intake/report_clean.h"
#include "server/intake/spooled_part.h"
#include "server/intake/tester.h"
#include "server/projects/identify.h"
#include "store/projects/project.h"
#include "store/reports/report.h"
#include "store/reports/reports.h"
#include "store/testing/codes.h"

namespace tvn {
using namespace server;

namespace {

// The three part limits and room for the multipart framing.
constexpr std::uint64_t kReportBodyMax = 22085632;
constexpr std::size_t kUserAgentMaxChars = 512;

struct SubmitAnswer {
  std::string id;
  std::string tester_token;
};
BOOST_DESCRIBE_STRUCT(SubmitAnswer, (), (id, tester_token))
TVN_JSON_OMIT_EMPTY(SubmitAnswer, tester_token)

// The parts of the form as they were read.
struct ReportForm {
  std::optional<ReportBody> body;
  SpooledPart screenshot;
  SpooledPart replay;
};

// Where an accepted report's time went, logged per report when the
// environment sets TVN_INTAKE_TIMING=1 (for the intake benchmark).
class StageClock {
 public:
  StageClock() : on_(enabled()), last_(std::chrono::steady_clock::now()) {}
  // Ends the stage that ran since the last mark.
  void mark(double& stage) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    stage += std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
  }
  // The processor time this thread has used, for telling the scan's own
  // work from its waiting for a processor on a busy machine.
  double cpu() const {
    if (!on_) return 0;
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  void log() const {
    if (on_)
      log::printf(
          "intake timing: read {:.2f} ms, scan {:.2f} ms, files {:.2f} ms, row {:.2f} ms, scan "
          "cpu {:.2f} ms",
          read, scan, files, row, scanCpu);
  }
  double read = 0, scan = 0, files = 0, row = 0, scanCpu = 0;

 private:
  static bool enabled() {
    static const bool on = [] {
      const char* v = std::getenv("TVN_INTAKE_TIMING");
      return v != nullptr && std::string_view(v) == "1";
    }();
    return on;
  }
  bool on_;
  std::chrono::steady_clock::time_point last_;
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
  StageClock clock;

  http::MediaType type = http::parseMediaType(r.header("Content-Type"));
  if (type.type != "multipart/form-data") return writeError(w, 415, errs::multipartRequired);
  auto boundary = type.params.find("boundary");
  if (!type.paramsValid || boundary == type.params.end() || boundary->second.empty())
    return writeError(w, 400, errs::reportInvalid);

  // The id comes first: large parts are spooled into the report's own
  // directory, which is removed on every way out until the row is stored.
  auto id = NewReportID();
  if (!id) return storeErr(w, id.error());
  UploadDir dir(reportDir(cfg_.dataDir, *id));
  auto fail = [&](const apierr::Error& e) {
    log::printf("report: {}", e.text());
    writeError(w, 500, errs::internalError);
  };

  ReportForm form;
  http::MultipartReader parts(body, boundary->second);
  PartSpooler spooler(parts, dir);
  // Answers a part that could not be read.
  auto refuse = [&](const PartFailure& f, const apierr::Error& tooLarge) {
    switch (f.kind) {
      case PartFailure::read:
        return uploadErr(w, body);
      case PartFailure::tooLarge:
        return writeError(w, 413, tooLarge);
      case PartFailure::file:
        return fail(f.error);
    }
  };
  for (;;) {
    auto part = parts.next();
    if (!part) return uploadErr(w, body);
    if (!*part) break;
    const std::string& name = (*part)->formName;
    if (name == "replay") {
      if (!project->replay) return writeError(w, 400, errs::replayDisabled);
      form.replay = SpooledPart();
      auto read = spooler.read(errs::kReplayPartMaxBytes);
      if (!read) return refuse(read.error(), errs::replayPartTooLarge);
      form.replay = std::move(*read);
    } else if (name == "report") {
      std::string text;
      if (!parts.readPart(text, errs::kReportMaxBytes + 1)) return uploadErr(w, body);
      if (text.size() > errs::kReportMaxBytes) return writeError(w, 413, errs::reportTooLarge);
      auto value = json::parseWhole(text);
      std::string().swap(text);  // the parsed value is all that is needed from here
      if (!value) return writeInvalidJSON(w, value.error());
      ReportBody parsed;
      if (auto bound = json::bind(*value, parsed); !bound)
        return writeInvalidJSON(w, bound.error());
      form.body = std::move(parsed);
    } else if (name == "screenshot") {
      form.screenshot = SpooledPart();
      auto read = spooler.read(errs::kScreenshotMaxBytes);
      if (!read) return refuse(read.error(), errs::screenshotTooLarge);
      form.screenshot = std::move(*read);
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
  report.id = std::move(*id);
  report.lang = langCode(in.lang);

  if (in.task_id > 0) {
    // The task must be one this tester sees today in this project; with signed
    // identities only the verified address counts.
    const std::string& email = project->identify_secret.empty() ? report.email : who.email;
    auto task = store_.GetTask(in.task_id);
    if (!task && !apierr::Is(task.error(), errs::notFound)) return storeErr(w, task.error());
    if (!task || !project->features.test_tasks || task->project_id != project->id ||
        !task->ForTester(store_.Today(), report.identify.id, email))
      return writeError(w, 400, errs::taskUnknown);
    report.task_id = in.task_id;
  }

  SubmitAnswer answer{report.id, ""};
  const Features& f = project->features;
  if ((f.tester_feedback || f.test_tasks || f.known_issues) && !testerKey.empty()) {
    report.tester_ref = testerRef(project->id, report.identify.id, testerKey);
    auto token = testerToken(key_, project->id, report.tester_ref);
    if (!token) return storeErr(w, token.error());
    answer.tester_token = std::move(*token);
  }

  std::optional<ReplaySpan> replay;
  TempOutput compressed(dir);
  clock.mark(clock.read);
  const double cpuBefore = clock.cpu();
  if (!form.replay.empty()) {
    PartInput upload(form.replay);
    auto scanned = scanReplay(replaySlots_, upload, form.replay.size(), form.replay.head(),
                              compressed, kReportReplayLimit);
    if (compressed.error()) return fail(*compressed.error());
    if (!scanned) {
      const apierr::Error& e = scanned.error();
      int status = e.code == "report.replayTooLarge" ? 413 : e.code == "report.busy" ? 503 : 400;
      return writeError(w, status, e);
    }
    replay = *scanned;
  }
  clock.mark(clock.scan);
  clock.scanCpu = clock.cpu() - cpuBefore;

  if (!form.screenshot.empty()) {
    std::string ext = imageExt(form.screenshot.head());
    if (ext.empty()) return writeError(w, 415, errs::screenshotType);
    // Both files go to disk together; each commit then waits only for its rest.
    form.screenshot.startWriteback();
    if (replay) (replay->gzip ? form.replay.startWriteback() : compressed.startWriteback());
    if (auto made = dir.make(); !made) return fail(made.error());
    report.screenshot = "screenshot." + ext;
    if (auto stored = form.screenshot.storeAs(dir.path() / report.screenshot); !stored)
      return fail(stored.error());
  }
  if (replay) {
    if (auto made = dir.make(); !made) return fail(made.error());
    const std::filesystem::path dest = dir.path() / "replay.json.gz";
    std::uint64_t size = 0;
    if (replay->gzip) {
      size = form.replay.size();
      if (auto stored = form.replay.storeAs(dest); !stored) return fail(stored.error());
    } else {
      if (!compressed.file()) return fail(apierr::Internal("recording: no compressed output"));
      size = compressed.file()->size();
      if (auto stored = compressed.file()->commit(dest); !stored) return fail(stored.error());
    }
    report.replay = "replay.json.gz";
    report.replay_start = replay->start;
    report.replay_end = replay->end;
    report.replay_size = static_cast<std::int64_t>(size);
  }

  clock.mark(clock.files);
  if (auto stored = store_.CreateReport(report); !stored) return storeErr(w, stored.error());
  dir.keep();
  if (report.task_id && !report.tester_ref.empty()) {
    const TesterInfo tester{report.tester_ref, report.identify.id, report.name, report.email};
    if (auto set = store_.SetTaskResult(*report.task_id, tester, kResultProblem, "", report.id);
        !set)
      log::printf("task result: {}", set.error().text());
  }
  clock.mark(clock.row);
  clock.log();
  writeJSON(w, 201, answer);
}

}  // namespace tvn
