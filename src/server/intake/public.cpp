// The public widget endpoints' guard, CORS answer, preflight and configuration.
#include "server/intake/public.h"

#include <boost/describe.hpp>
#include <optional>
#include <vector>

#include "base/log.h"
#include "server/core/respond.h"
#include "server/intake/codes.h"
#include "server/intake/intake_api.h"
#include "server/projects/identify.h"
#include "store/projects/project.h"

namespace tvn {
using namespace server;

namespace {

constexpr std::size_t kMaxKeyBytes = 64;

struct ConfigButton {
  std::string color;
  std::string position;
  std::string text;
};
BOOST_DESCRIBE_STRUCT(ConfigButton, (), (color, position, text))

// Members in alphabetical order, as the widget has always received them.
struct PublicConfig {
  ConfigButton button;
  std::optional<ErrorOptions> error_capture;
  std::vector<std::string> features;
  bool mask_all_text = false;
  std::int64_t max_comment = errs::kCommentMaxChars;
  std::int64_t max_screenshot = errs::kScreenshotMaxBytes;
  bool replay = false;
  std::optional<std::vector<std::string>> request_id_headers;
};
BOOST_DESCRIBE_STRUCT(PublicConfig, (),
                      (button, error_capture, features, mask_all_text, max_comment, max_screenshot,
                       replay, request_id_headers))
TVN_JSON_OMIT_EMPTY(PublicConfig, error_capture, request_id_headers)

}  // namespace

std::string normalizeRequestOrigin(std::string_view text) {
  auto origins = NormalizeOrigins({std::string(text)});
  if (!origins || origins->size() != 1) return "";
  return std::move(origins->front());
}

namespace {

// The guard every public endpoint passes: a known active project and a listed
// Origin, answered with the CORS headers. It reads the given snapshot only and
// decrypts nothing, so the configuration and preflight answers, which need no
// more, can run on an I/O thread.
const Project* guardPublic(const ProjectsSnapshot& snapshot, http::Response& w,
                           const http::Request& r) {
  w.header().add("Vary", "Origin");
  std::string_view key = r.pathValue("key");
  if (key.size() > kMaxKeyBytes) {
    writeError(w, 404, errs::projectUnknown);
    return nullptr;
  }
  auto found = snapshot.active.find(std::string(key));
  if (found == snapshot.active.end()) {
    writeError(w, 404, errs::projectUnknown);
    return nullptr;
  }
  const Project& project = found->second;
  std::string_view origin = r.header("Origin");
  if (origin.empty()) {
    writeError(w, 403, errs::originNotAllowed(""));
    return nullptr;
  }
  std::string normal = normalizeRequestOrigin(origin);
  bool listed = false;
  for (const std::string& o : project.origins) listed = listed || (!normal.empty() && o == normal);
  if (!listed) {
    writeError(w, 403, errs::originNotAllowed(origin));
    return nullptr;
  }
  w.header().set("Access-Control-Allow-Origin", origin);
  w.header().set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  w.header().set("Access-Control-Allow-Headers",
                 "Content-Type, X-TVN-Tester-Key, X-TVN-Tester-Token, X-TVN-Tester-Id, "
                 "X-TVN-Tester-Email, X-TVN-Tester-Sig");
  w.header().set("Access-Control-Max-Age", "600");
  return &project;
}

}  // namespace

std::optional<Project> IntakeApi::publicProject(http::Response& w, const http::Request& r) {
  // From the published snapshot: the widget's requests never wait for the database.
  auto snapshot = core_.currentProjects();
  const Project* guarded = guardPublic(*snapshot, w, r);
  if (!guarded) return std::nullopt;
  Project project = *guarded;
  if (!project.identify_secret.empty()) {
    // An undecryptable secret leaves the project signed with an empty secret,
    // so every identity of the request fails its check.
    auto plain = key_.decryptSecret(project.identify_secret, identifyPurpose(project.id));
    project.identify_secret = plain ? std::move(*plain) : std::string();
  }
  return project;
}

void IntakeApi::publicPreflight(http::Response& w, const http::Request& r) {
  auto snapshot = core_.currentProjects();
  if (!guardPublic(*snapshot, w, r)) return;
  w.writeHeader(204);
}

void IntakeApi::publicConfig(http::Response& w, const http::Request& r) {
  auto snapshot = core_.currentProjects();
  const Project* project = guardPublic(*snapshot, w, r);
  if (!project) return;
  PublicConfig c;
  c.button = {project->button_color, project->button_position, project->button_text};
  c.features = project->features.Active();
  c.mask_all_text = project->mask_all_text;
  c.replay = project->replay;
  if (project->features.request_ids) c.request_id_headers = project->request_id_headers;
  if (project->features.error_capture) c.error_capture = project->error_options;
  writeJSON(w, 200, c);
}

std::optional<OpenUpload> IntakeApi::openUpload(http::Response& w, const http::Request& r,
                                                std::string_view projectKey,
                                                std::uint64_t maxBody) {
  auto lease = takeUploadSlots(uploads_, limitIP(r, cfg_.trustedProxies), projectKey);
  if (!lease) {
    writeError(w, 503, errs::busySlots);
    return std::nullopt;
  }
  auto boundary = formBoundary(w, r, maxBody);
  if (!boundary) return std::nullopt;
  return OpenUpload{std::move(*lease), RateReader(*r.body, now_), std::move(*boundary)};
}

}  // namespace tvn
