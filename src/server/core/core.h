#pragma once
// Core: what every area of the HTTP service shares. The store, the settled
// configuration and clock, the instance key, the route table with its request
// wrapper, the front (security headers, the dashboard's policy and files), the
// remembered dashboard address and the data-dir file removers. Areas (server/<area>/)
// are handed the Core and register their routes on it.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/handler.h"
#include "http/router.h"
#include "server/core/config.h"
#include "server/core/limiter.h"
#include "server/core/principal.h"
#include "server/core/secrets.h"
#include "server/core/symbolicator.h"
#include "store/all/store.h"

namespace tvn {

// The projects as the pages and the public widget endpoints see them: rebuilt
// after every project change and swapped in whole, so readers take no lock and
// never wait for the database.
struct ProjectsSnapshot {
  std::uint64_t generation = 0;                     // of the projects table it was read at
  std::string csp;                                  // the complete page policy
  std::unordered_map<std::string, Project> active;  // active projects by key
};

// Access level of a wrapped route.
enum class Access { publicAccess = 0, read = 1, write = 2, session = 3 };

class Core {
 public:
  // Fills in the configuration's defaults and sets the store's clock.
  Core(Store& store, Config config);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  Store& store() { return store_; }
  const Config& config() const { return cfg_; }
  const NowFunc& clock() const { return now_; }
  std::chrono::system_clock::time_point now() const { return now_(); }
  InstanceKey& key() { return key_; }

  // The handler given to the HTTP server: the front, then the route table.
  void ServeHTTP(http::Response& w, const http::Request& r);
  // Requests whose handlers never block may be answered on the I/O thread.
  bool inlineSafe(const http::Request& r) const;

  // Registers a route wrapped with the request wrapper at the given level.
  void route(std::string_view pattern, Access level, http::Handler handler);
  // Registers a route that does its own checks.
  void unwrapped(std::string_view pattern, http::Handler handler, bool inlineSafe = false);
  // The same, answered on the I/O thread whenever inlineWhen says it can be.
  void unwrapped(std::string_view pattern, http::Handler handler,
                 http::Router::InlineWhen inlineWhen);
  // The request wrapper: authentication, CSRF rule and access level.
  http::Handler wrap(Access level, http::Handler handler);
  // The caller of a request by bearer token or session cookie.
  std::optional<Principal> authenticate(const http::Request& r);

  // The base address for links and own-host checks: the configured public URL,
  // else the remembered dashboard address, else "". Never ends in "/".
  std::string publicBase();
  // Stores base as the remembered dashboard address and uses it from now on.
  void rememberBase(std::string base);

  // The complete policy with every project's origins.
  std::string adminCSP() const { return projects()->csp; }
  // The published projects snapshot; never null. Pages use it as it is.
  std::shared_ptr<const ProjectsSnapshot> projects() const { return projects_.load(); }
  // The snapshot, first rebuilt when the projects table changed by another road
  // than the project routes (which publish at once); for the public endpoints.
  // On an I/O thread it is never rebuilt: routes run there only after
  // projectsCurrent() said yes, and a change landing since is taken as later.
  std::shared_ptr<const ProjectsSnapshot> currentProjects();
  // Whether the published snapshot is that of the projects table as it is now:
  // two atomic reads, so an I/O thread may ask it.
  bool projectsCurrent() const { return publishedGeneration_.load() == projectsGeneration_.load(); }
  // Rebuilds the snapshot from the store; called after a project is created,
  // saved, re-keyed or deleted. On a store failure the old one stays (logged).
  void publishProjects();

  // Removes the report directories of the well-formed ids; failures are logged.
  void removeReportFiles(std::span<const std::string> ids);
  // Removes the directories of error occurrences (ids > 0); failures are ignored.
  void removeErrorFiles(std::span<const std::int64_t> ids);
  // Drops the maps from the cache and removes their files.
  void removeMapFiles(std::span<const std::int64_t> ids);
  // The source-map cache and stack resolution shared by every area.
  Symbolicator& symbols() { return symbols_; }

 private:
  void coreRoutes();
  void noteBase(const http::Request& r);
  void health(http::Response& w, const http::Request& r);
  void version(http::Response& w, const http::Request& r);
  void unknownAPIRoute(http::Response& w, const http::Request& r);
  // Whether the router takes the path as under "/api/" or as "/mcp".
  static bool apiPath(std::string_view rawPath);
  http::Handler adminHandler();

  friend struct ServerTestHook;  // tests register probe routes

  Store& store_;
  Config cfg_;
  NowFunc now_;
  http::Router mux_;
  InstanceKey key_;

  std::mutex baseMu_;
  std::string seenBase_;  // remembered dashboard address, "" until known
  // The stored address as last read while seenBase_ was unknown, and the
  // settings generation it was read at (~0: never read).
  std::string storedBase_;
  std::uint64_t storedBaseGeneration_ = ~std::uint64_t{0};
  std::atomic<std::uint64_t> settingsGeneration_{0};  // counts row changes of "settings"

  std::string csp_;       // the base policy, fixed at construction
  std::mutex publishMu_;  // one rebuild at a time, so an older one never lands last
  std::atomic<std::shared_ptr<const ProjectsSnapshot>> projects_;
  std::atomic<std::uint64_t> projectsGeneration_{0};  // counts row changes of "projects"
  std::atomic<std::uint64_t> publishedGeneration_{~std::uint64_t{0}};  // of projects_
  Symbolicator symbols_{store_, cfg_.dataDir};
};

// Binds an area's handler method to the area object for Core::route.
template <class Area>
http::Handler bindHandler(Area* area, void (Area::*method)(http::Response&, const http::Request&)) {
  return [area, method](http::Response& w, const http::Request& r) { (area->*method)(w, r); };
}

}  // namespace tvn
