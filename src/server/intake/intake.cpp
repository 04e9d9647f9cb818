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
#include "recording/codes.h"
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

// Logs why an accepted upload could not be kept and answers 500.
void failInternal(http::Response& w, const apierr::Error& e) {
  log::printf("report: {}", e.text());
  writeError(w, 500, errs::internalError);
}

// Reads the JSON part "report" into form.body. False when refused (answered).
bool readReportPart(http::Response& w, http::MultipartReader& parts, const RateReader& body,
                    ReportForm& form) {
  std::string text;
  if (!parts.readPart(text, errs::kReportMaxBytes + 1)) {
    uploadErr(w, body);
    return false;
  }
  if (text.size() > errs::kReportMaxBytes) {
    writeError(w, 413, errs::reportTooLarge);
    return false;
  }
  auto value = json::parseWhole(text);
  std::string().swap(text);  // the parsed value is all that is needed from here
  if (!value) {
    writeInvalidJSON(w, value.error());
    return false;
  }
  ReportBody parsed;
  if (auto bound = json::bind(*value, parsed); !bound) {
    writeInvalidJSON(w, bound.error());
    return false;
  }
  form.body = std::move(parsed);
  return true;
}

// Reads the parts of the form; the large ones are spooled into dir. False
// when the upload was refused (answered).
bool readReportForm(http::Response& w, OpenUpload& upload, UploadDir& dir, bool replayAllowed,
                    ReportForm& form) {
  http::MultipartReader parts(upload.body, upload.boundary);
  PartSpooler spooler(parts, dir);
  // Spools a file part into `into`; a part of the same name sent before is
  // let go first.
  auto spool = [&](SpooledPart& into, std::uint64_t max, const apierr::Error& tooLarge) {
    into = SpooledPart();
    auto read = spooler.read(max);
    if (read) {
      into = std::move(*read);
      return true;
    }
    switch (read.error().kind) {
      case PartFailure::read:
        uploadErr(w, upload.body);
        break;
      case PartFailure::tooLarge:
        writeError(w, 413, tooLarge);
        break;
      case PartFailure::file:
        failInternal(w, read.error().error);
        break;
    }
    return false;
  };
  return eachPart(w, upload.body, parts, [&](const std::string& name) {
    if (name == "replay") {
      if (!replayAllowed) {
        writeError(w, 400, errs::replayDisabled);
        return false;
      }
      return spool(form.replay, errs::kReplayPartMaxBytes, errs::replayPartTooLarge);
    }
    if (name == "report") return readReportPart(w, parts, upload.body, form);
    if (name == "screenshot")
      return spool(form.screenshot, errs::kScreenshotMaxBytes, errs::screenshotTooLarge);
    return true;
  });
}

// The report as the body describes it, its context cleaned and its markings
// checked against the project and the screenshot. Nullopt when refused (answered).
std::optional<Report> cleanForm(http::Response& w, const Project& project, ReportBody& in,
                                const SpooledPart& screenshot) {
  auto cleaned = cleanReport(in, project.features.request_ids, project.features.traceparent);
  if (!cleaned) {
    writeError(w, 400, cleaned.error());
    return std::nullopt;
  }
  auto markings = cleanAnnotations(in.annotations);
  if (!markings) {
    writeError(w, 400, markings.error());
    return std::nullopt;
  }
  if (*markings) {
    if (!project.features.annotate) {
      writeError(w, 400, errs::annotateDisabled);
      return std::nullopt;
    }
    if (screenshot.empty()) {
      writeError(w, 400, errs::annotationsInvalid);
      return std::nullopt;
    }
    cleaned->annotations = RawJSON{json::write(**markings)};
  }
  return std::move(*cleaned);
}

// Names the task the report answers. It must be one this tester sees today
// in this project; with signed identities only the verified address counts.
// False when refused (answered).
bool attachTask(http::Response& w, Store& store, const Project& project, std::int64_t taskID,
                const VerifiedIdentity& who, Report& report) {
  const std::string& email = project.identify_secret.empty() ? report.email : who.email;
  auto task = store.GetTask(taskID);
  if (!task && !apierr::Is(task.error(), errs::notFound)) {
    storeErr(w, task.error());
    return false;
  }
  if (!task || !project.features.test_tasks || task->project_id != project.id ||
      !task->ForTester(store.Today(), report.identify.id, email)) {
    writeError(w, 400, errs::taskUnknown);
    return false;
  }
  report.task_id = taskID;
  return true;
}

// Ties the report to its tester when the project runs tester features: the
// token that proves it to the tester's later requests ("" when none).
// Nullopt when it could not be made (answered).
std::optional<std::string> testerProof(http::Response& w, InstanceKey& key, const Project& project,
                                       const std::string& testerKey, Report& report) {
  const Features& f = project.features;
  if (!(f.tester_feedback || f.test_tasks || f.known_issues) || testerKey.empty())
    return std::string();
  report.tester_ref = testerRef(project.id, report.identify.id, testerKey);
  auto token = testerToken(key, project.id, report.tester_ref);
  if (!token) {
    storeErr(w, token.error());
    return std::nullopt;
  }
  return std::move(*token);
}

// Checks a sent recording in one streaming pass; a plain one is compressed
// into `compressed` on the way. False when refused (answered).
bool scanRecording(http::Response& w, ScanSlots& slots, const SpooledPart& part,
                   TempOutput& compressed, std::optional<ReplaySpan>& span) {
  if (part.empty()) return true;
  PartInput upload(part);
  auto scanned =
      scanReplay(slots, upload, part.size(), part.head(), compressed, kReportReplayLimit);
  if (compressed.error()) {
    failInternal(w, *compressed.error());
    return false;
  }
  if (!scanned) {
    const apierr::Error& e = scanned.error();
    const int status = apierr::Is(e, recording::tooLarge) ? 413
                       : apierr::Is(e, recording::busy)   ? 503
                                                          : 400;
    writeError(w, status, e);
    return false;
  }
  span = *scanned;
  return true;
}

// Puts the screenshot and the checked recording into the report's directory
// and names them in the report. False when refused (answered).
bool storeReportFiles(http::Response& w, ReportForm& form, const std::optional<ReplaySpan>& replay,
                      TempOutput& compressed, UploadDir& dir, Report& report) {
  auto fail = [&](const apierr::Error& e) {
    failInternal(w, e);
    return false;
  };
  if (!form.screenshot.empty()) {
    std::string ext = imageExt(form.screenshot.head());
    if (ext.empty()) {
      writeError(w, 415, errs::screenshotType);
      return false;
    }
    // Both files go to disk together; each commit then waits only for its rest.
    form.screenshot.startWriteback();
    if (replay) (replay->gzip ? form.replay.startWriteback() : compressed.startWriteback());
    if (auto made = dir.make(); !made) return fail(made.error());
    report.screenshot = "screenshot." + ext;
    if (auto stored = form.screenshot.storeAs(dir.path() / report.screenshot); !stored)
      return fail(stored.error());
  }
  if (!replay) return true;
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
  return true;
}

// Marks the task a tester reported a problem with; a failure is only logged.
void noteTaskResult(Store& store, const Report& report) {
  if (!report.task_id || report.tester_ref.empty()) return;
  const TesterInfo tester{report.tester_ref, report.identify.id, report.name, report.email};
  if (auto set = store.SetTaskResult(*report.task_id, tester, kResultProblem, "", report.id); !set)
    log::printf("task result: {}", set.error().text());
}

}  // namespace

void IntakeApi::submitReport(http::Response& w, const http::Request& r) {
  auto project = publicProject(w, r);
  if (!project) return;
  const std::string ip = limitIP(r, cfg_.trustedProxies);
  if (!reports_.allow("ip|" + ip + "|" + project->key, now_(), 5 * cfg_.reportLimit))
    return writeError(w, 429, errs::tooManyReports);
  auto upload = openUpload(w, r, project->key, kReportBodyMax);
  if (!upload) return;
  StageClock clock;

  // The id comes first: large parts are spooled into the report's own
  // directory, which is removed on every way out until the row is stored.
  auto id = NewReportID();
  if (!id) return storeErr(w, id.error());
  UploadDir dir(reportDir(cfg_.dataDir, *id));
  ReportForm form;
  if (!readReportForm(w, *upload, dir, project->replay, form)) return;
  if (!form.body) return writeError(w, 400, errs::reportPartMissing);
  ReportBody& in = *form.body;

  const std::string testerKey = validTesterKey(in.tester_key) ? in.tester_key : std::string();
  if (!reports_.allow(ip + "|" + project->key + "|" + testerKey, now_(), cfg_.reportLimit))
    return writeError(w, 429, errs::tooManyReports);

  auto report = cleanForm(w, *project, in, form.screenshot);
  if (!report) return;
  const VerifiedIdentity who =
      verifyIdentity(*project, in.user.id, in.user.email, in.user.signature);
  if (who.id.empty()) report->identify = Identity{};
  report->project_id = project->id;
  report->user_agent = truncate(r.header("User-Agent"), kUserAgentMaxChars);
  report->id = std::move(*id);
  report->lang = langCode(in.lang);
  if (in.task_id > 0 && !attachTask(w, store_, *project, in.task_id, who, *report)) return;
  auto token = testerProof(w, key_, *project, testerKey, *report);
  if (!token) return;

  std::optional<ReplaySpan> replay;
  TempOutput compressed(dir);
  clock.mark(clock.read);
  const double cpuBefore = clock.cpu();
  if (!scanRecording(w, replaySlots_, form.replay, compressed, replay)) return;
  clock.mark(clock.scan);
  clock.scanCpu = clock.cpu() - cpuBefore;
  if (!storeReportFiles(w, form, replay, compressed, dir, *report)) return;

  clock.mark(clock.files);
  if (auto stored = store_.CreateReport(*report); !stored) return storeErr(w, stored.error());
  dir.keep();
  noteTaskResult(store_, *report);
  clock.mark(clock.row);
  clock.log();
  writeJSON(w, 201, SubmitAnswer{report->id, std::move(*token)});
}

}  // namespace tvn
