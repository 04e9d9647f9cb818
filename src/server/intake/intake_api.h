#pragma once
// Intake: the widget's public endpoints (configuration, preflight, report
// submission) and the scripts for customer pages.
#include <cstdint>
#include <optional>
#include <string_view>

#include "recording/scan.h"
#include "server/core/core.h"
#include "server/core/limiter.h"
#include "server/intake/upload.h"
#include "server/projects/projects_api.h"
#include "store/projects/project.h"

namespace tvn {

class IntakeApi {
 public:
  IntakeApi(Core& core, ProjectsApi& projects);
  IntakeApi(const IntakeApi&) = delete;
  IntakeApi& operator=(const IntakeApi&) = delete;

  // The project guard every public handler calls first; on nullopt the refusal
  // has been written.
  std::optional<Project> publicProject(http::Response& w, const http::Request& r);
  // The start of every widget upload: takes the upload slots of the sender
  // and project (503 report.busy when one is full), then caps the body at
  // maxBody and finds the form's boundary (see formBoundary). On nullopt the
  // refusal has been written.
  std::optional<OpenUpload> openUpload(http::Response& w, const http::Request& r,
                                       std::string_view projectKey, std::uint64_t maxBody);

  // The pool of recording checks that every public upload shares.
  ScanSlots& scanSlots() { return replaySlots_; }

 private:
  void routes();
  void publicPreflight(http::Response& w, const http::Request& r);
  void publicConfig(http::Response& w, const http::Request& r);
  void submitReport(http::Response& w, const http::Request& r);
  void widgetFile(http::Response& w, const http::Request& r, std::string_view name);
  void embedScript(http::Response& w, const http::Request& r);
  void screenshotScript(http::Response& w, const http::Request& r);
  void replayScript(http::Response& w, const http::Request& r);

  friend struct ServerTestHook;  // tests watch the upload slots
  Core& core_;
  ProjectsApi& projects_;
  Store& store_;
  const Config& cfg_;
  const NowFunc& now_;
  InstanceKey& key_;
  ReportLimiter reports_;
  UploadSlots uploads_;
  ScanSlots replaySlots_;
};

}  // namespace tvn
