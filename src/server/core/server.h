#pragma once
// Server: the HTTP service object. One per process, built once by New, shared
// by every request. Each area's handlers are methods, written in that area's file.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "http/router.h"
#include "server/core/config.h"
#include "app/jobs.h"
#include "server/core/limiter.h"
#include "server/core/principal.h"
#include "server/intake/recording_scan.h"
#include "server/core/secrets.h"
#include "server/core/upload.h"
#include "store/store.h"

namespace tvn {

struct Actor;
struct Project;
struct ProjectInput;
struct VerifiedIdentity;

// Access level of a wrapped route.
enum class Access { publicAccess = 0, read = 1, write = 2, session = 3 };

class Server {
 public:
  static std::unique_ptr<Server> New(Store& store, Config config);

  // The handler given to the HTTP server: the front, then the route table.
  void ServeHTTP(http::Response& w, const http::Request& r);
  // Requests whose handlers never block may be answered on the I/O thread.
  bool inlineSafe(const http::Request& r) const;

  const Config& config() const { return cfg_; }
  std::chrono::system_clock::time_point now() const { return now_(); }

  // The base address for links and own-host checks: the configured public URL,
  // else the remembered dashboard address, else "". Never ends in "/".
  std::string publicBase();

  // The background job loop (jobs.cpp): a retention pass and the mail-log purge
  // after times.firstPass, then again times.between after each pass ended.
  // Returns as soon as stop is requested, also while waiting; a pass that has
  // begun runs to its end (once the store is closed its calls fail at once).
  void RunJobs(std::stop_token stop, JobTimes times = {});
  // One retention pass (retention.cpp): expired reports with their files, then
  // report directories that no row names and that are more than an hour old.
  // The number of reports deleted.
  [[nodiscard]] Result<std::int64_t> PurgeExpired();
  // Removes the directories of the well-formed ids; failures are logged.
  void removeReportFiles(std::span<const std::string> ids);

 private:
  Server(Store& store, Config config);
  using Method = void (Server::*)(http::Response&, const http::Request&);

  void routes();
  // Registers a route wrapped with the request wrapper at the given level.
  void route(std::string_view pattern, Access level, Method handler);
  // Registers a route that does its own checks.
  void unwrapped(std::string_view pattern, Method handler, bool inlineSafe = false);
  // The request wrapper: authentication, CSRF rule and access level.
  http::Handler handle(Access level, Method handler);

  // Core routes.
  void health(http::Response& w, const http::Request& r);
  void version(http::Response& w, const http::Request& r);
  void unknownAPIRoute(http::Response& w, const http::Request& r);

  // Projects and signed identify (server/projects.cpp, server/identify.cpp).
 public:
  // Every project save passes these two: the record is cleaned and stored, the
  // cached policy cleared, the history written (a failed history write is
  // only logged).
  [[nodiscard]] Result<Project> saveNewProject(const Actor& by, const ProjectInput& fields);
  [[nodiscard]] Result<Project> saveProject(std::int64_t id, const Actor& by,
                                            const ProjectInput& fields);
  // The project named by the path value "id"; nullopt when the answer (400 or
  // 404) has been written.
  std::optional<Project> projectForTasks(http::Response& w, const http::Request& r);
  // The verified identify id and lower-cased e-mail address of a tester
  // request's headers; project comes from the public guard.
  VerifiedIdentity testerContact(const http::Request& r, const Project& project);

 private:
  void listProjects(http::Response& w, const http::Request& r);
  void createProject(http::Response& w, const http::Request& r);
  void getProject(http::Response& w, const http::Request& r);
  void updateProject(http::Response& w, const http::Request& r);
  void deleteProject(http::Response& w, const http::Request& r);
  void rotateProjectKey(http::Response& w, const http::Request& r);
  void projectHistory(http::Response& w, const http::Request& r);
  void getIdentifySecret(http::Response& w, const http::Request& r);
  void setIdentifySecret(http::Response& w, const http::Request& r);

  // Public widget endpoints (public.cpp): the project guard every public
  // handler calls first; on nullopt the refusal has been written.
  std::optional<Project> publicProject(http::Response& w, const http::Request& r);
  void publicPreflight(http::Response& w, const http::Request& r);
  void publicConfig(http::Response& w, const http::Request& r);
  // Takes the upload slots of a sender and project; on nullopt it has answered 503.
  std::optional<UploadLease> beginUpload(http::Response& w, const http::Request& r,
                                         std::string_view projectKey);

  // Report intake (intake.cpp).
  void submitReport(http::Response& w, const http::Request& r);

  // The scripts for customer pages (scripts.cpp).
  void widgetFile(http::Response& w, const http::Request& r, std::string_view name);
  void embedScript(http::Response& w, const http::Request& r);
  void replayScript(http::Response& w, const http::Request& r);
  // Accounts: caller lookup, sign-in, users and tokens (wrapper.cpp, auth.cpp,
  // users.cpp, tokens.cpp).
  std::optional<Principal> authenticate(const http::Request& r);
  void noteBase(const http::Request& r);
  void setSessionCookie(http::Response& w, const http::Request& r, std::string_view value,
                        std::int64_t maxAge);
  void startSession(http::Response& w, const http::Request& r, const User& user);
  void authStatus(http::Response& w, const http::Request& r);
  void authSetup(http::Response& w, const http::Request& r);
  void authLogin(http::Response& w, const http::Request& r);
  void authLogout(http::Response& w, const http::Request& r);
  void authPassword(http::Response& w, const http::Request& r);
  void me(http::Response& w, const http::Request& r);
  void listUsers(http::Response& w, const http::Request& r);
  void createUser(http::Response& w, const http::Request& r);
  void deleteUser(http::Response& w, const http::Request& r);
  void resetPassword(http::Response& w, const http::Request& r);
  void listTokens(http::Response& w, const http::Request& r);
  void createToken(http::Response& w, const http::Request& r);
  void deleteToken(http::Response& w, const http::Request& r);
  friend struct ServerTestHook;  // tests register probe routes and pre-fill the limiter
  std::mutex setupMu_;           // one first-account setup at a time
  LoginLimiter loginLimiter_{[this] { return now_(); }};
  Inflight loginSlow_;  // slow-mode sign-in slots
  std::mutex baseMu_;
  std::string seenBase_;  // remembered dashboard address, "" until known

  Store& store_;
  Config cfg_;
  std::function<std::chrono::system_clock::time_point()> now_;
  http::Router mux_;
  InstanceKey key_;
  ReportLimiter reports_;
  UploadSlots uploads_;
  ScanSlots replaySlots_;

  // The front (front.cpp), the dashboard's policy (csp.cpp) and files (admin_files.cpp).
 public:
  // The complete policy with every project's origins, built on first need.
  std::string adminCSP();
  // Drops the complete policy; called after a project is created, saved or deleted.
  void resetCSP();

 private:
  // Whether the router takes the path as under "/api/" or as "/mcp".
  static bool apiPath(std::string_view rawPath);
  http::Handler adminHandler();
  std::string csp_;  // the base policy, fixed by New
  std::mutex cspMu_;
  std::string cspCache_;  // guarded by cspMu_; empty: not built
  std::atomic<bool> cspReady_{false};
};

}  // namespace tvn
