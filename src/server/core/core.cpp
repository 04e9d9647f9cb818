/*
 * Sets up the state the server's areas share, registers the basic routes and keeps the projects
 * snapshot fresh. A row-change hook on the store raises one counter for projects and one for
 * settings. Readers compare the projects counter with the generation stored in the snapshot, and a
 * mismatch triggers a rebuild unless the caller is on an I/O thread.
 */
#include "server/core/core.h"

#include "http/server.h"
#include "server/core/csp.h"
#include "server/core/errors.h"
#include "server/core/respond.h"

namespace tvn {
using namespace server;

namespace {

Config withDefaults(Config config) {
  if (!config.now) config.now = [] { return std::chrono::system_clock::now(); };
  if (config.version.empty()) config.version = "dev";
  if (config.dataDir.empty()) config.dataDir = ".";
  if (config.reportLimit <= 0) config.reportLimit = 20;
  return config;
}

}  // namespace

// Members initialise in declaration order, so cfg_ has its defaults before now_, key_ and csp_
// read it.
Core::Core(Store& store, Config config)
    : store_(store),
      cfg_(withDefaults(std::move(config))),
      now_(cfg_.now),
      key_(cfg_.dataDir, cfg_.encryptionKey),
      csp_(buildCSP(cfg_.adminFS)) {
  store.setClock(cfg_.now);
  (void)store_.withConn([this](store::Conn& c) -> Result<void> {
    // Installed before the first publish, so a row changed during that rebuild already raises the
    // counter and marks the snapshot as outdated.
    c.onRowChange([this](std::string_view table) {
      if (table == "projects") projectsGeneration_.fetch_add(1);
      if (table == "settings") settingsGeneration_.fetch_add(1);
    });
    return {};
  });
  // Must come before any reader: currentProjects and adminCSP dereference the snapshot without a
  // null check, and publishProjects stores one here even if the store fails.
  publishProjects();
  coreRoutes();
}

Core::~Core() {
  (void)store_.withConn([](store::Conn& c) -> Result<void> {
    // The hook captures this, so it is removed before the counters it raises are destroyed.
    c.onRowChange(nullptr);
    return {};
  });
}

std::shared_ptr<const ProjectsSnapshot> Core::currentProjects() {
  auto s = projects_.load();
  if (s->generation == projectsGeneration_.load() || http::onIOThread()) return s;
  // If the rebuild fails, the older snapshot is returned and a later call tries again.
  publishProjects();
  return projects_.load();
}

void Core::route(std::string_view pattern, Access level, http::Handler handler) {
  mux_.handle(pattern, wrap(level, std::move(handler)));
}

void Core::unwrapped(std::string_view pattern, http::Handler handler, bool inlineSafe) {
  mux_.handle(pattern, std::move(handler), inlineSafe);
}

void Core::unwrapped(std::string_view pattern, http::Handler handler,
                     http::Router::InlineWhen inlineWhen) {
  mux_.handle(pattern, std::move(handler), std::move(inlineWhen));
}

void Core::coreRoutes() {
  unwrapped("GET /healthz", bindHandler(this, &Core::health), true);
  route("GET /api/v1/version", Access::read, bindHandler(this, &Core::version));
  unwrapped("/api/", bindHandler(this, &Core::unknownAPIRoute), true);
  if (cfg_.adminFS)
    mux_.handle("/", adminHandler(), true);
  else
    mux_.handle(
        "/", [](http::Response& w, const http::Request&) { http::notFound(w); }, true);
}

bool Core::inlineSafe(const http::Request& r) const { return mux_.inlineSafe(r.method, r.rawPath); }

void Core::health(http::Response& w, const http::Request&) {
  writeJSON(w, 200, boost::json::object{{"ok", true}});
}

void Core::version(http::Response& w, const http::Request&) {
  writeJSON(w, 200, boost::json::object{{"version", cfg_.version}});
}

void Core::unknownAPIRoute(http::Response& w, const http::Request&) {
  writeError(w, 404, errs::unknownRoute);
}

}  // namespace tvn
