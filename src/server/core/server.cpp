/*
 * Builds the HTTP service and its route table, and answers the health, version and unknown-API
 * requests itself. New is the one way in: it fills gaps in the config, constructs the object,
 * shares the clock with the store, builds the base policy and registers the routes, so the Server
 * it returns is ready for requests. A handler reaches the router mux_ either through route, which
 * wraps it with an access level, or through unwrapped, which passes it on bare. The I/O thread
 * rule in inlineSafe reads the flags stored with those registrations.
 */
#include "server/core/server.h"

#include "server/core/csp.h"
#include "server/core/respond.h"

namespace tvn {
using namespace server;
}

namespace tvn {

// key_ is built from cfg_ because config has been moved from by then. This relies on the class
// declaring cfg_ before key_, as members are initialised in declaration order.
Server::Server(Store& store, Config config)
    : store_(store), cfg_(std::move(config)), key_(cfg_.dataDir, cfg_.encryptionKey) {}

std::unique_ptr<Server> Server::New(Store& store, Config config) {
  // The defaults go in before construction, since the constructor already hands dataDir to key_. A
  // reportLimit of 0 or -5 becomes 20, while 1 stays 1.
  if (!config.now) config.now = [] { return std::chrono::system_clock::now(); };
  if (config.version.empty()) config.version = "dev";
  if (config.dataDir.empty()) config.dataDir = ".";
  if (config.reportLimit <= 0) config.reportLimit = 20;
  std::unique_ptr<Server> s(new Server(store, std::move(config)));
  // now_ is empty until this line, and calling an empty std::function throws, so nothing may ask
  // for the time earlier.
  s->now_ = s->cfg_.now;
  store.setClock(s->cfg_.now);
  s->csp_ = buildCSP(s->cfg_.adminFS);
  s->routes();
  return s;
}

void Server::route(std::string_view pattern, Access level, Method handler) {
  mux_.handle(pattern, handle(level, handler));
}

void Server::unwrapped(std::string_view pattern, Method handler, bool inlineSafe) {
  mux_.handle(
      pattern,
      [this, handler](http::Response& w, const http::Request& r) { (this->*handler)(w, r); },
      inlineSafe);
}

void Server::routes() {
  unwrapped("GET /healthz", &Server::health, true);
  route("GET /api/v1/version", Access::read, &Server::version);
  // Projects and signed identify.
  route("GET /api/v1/projects", Access::read, &Server::listProjects);
  route("POST /api/v1/projects", Access::write, &Server::createProject);
  route("GET /api/v1/projects/{id}", Access::read, &Server::getProject);
  route("PUT /api/v1/projects/{id}", Access::write, &Server::updateProject);
  route("DELETE /api/v1/projects/{id}", Access::write, &Server::deleteProject);
  route("POST /api/v1/projects/{id}/key", Access::write, &Server::rotateProjectKey);
  route("GET /api/v1/projects/{id}/history", Access::read, &Server::projectHistory);
  // Even reading this secret takes session level, while the other project reads are open at read
  // level.
  route("GET /api/v1/projects/{id}/identify-secret", Access::session, &Server::getIdentifySecret);
  route("POST /api/v1/projects/{id}/identify-secret", Access::session, &Server::setIdentifySecret);
  // Public widget endpoints: each guards itself and answers its own preflight.
  unwrapped("GET /api/v1/public/projects/{key}/config", &Server::publicConfig);
  unwrapped("POST /api/v1/public/projects/{key}/reports", &Server::submitReport);
  // Yields two patterns, the first being "OPTIONS /api/v1/public/projects/{key}/config".
  for (std::string_view path : {"config", "reports"})
    unwrapped(std::string("OPTIONS /api/v1/public/projects/{key}/") + std::string(path),
              &Server::publicPreflight);
  unwrapped("GET /embed.js", &Server::embedScript, true);
  unwrapped("GET /replay.js", &Server::replayScript, true);
  // Accounts, sessions and tokens.
  route("GET /api/v1/auth/status", Access::publicAccess, &Server::authStatus);
  route("POST /api/v1/auth/setup", Access::publicAccess, &Server::authSetup);
  route("POST /api/v1/auth/login", Access::publicAccess, &Server::authLogin);
  route("POST /api/v1/auth/logout", Access::publicAccess, &Server::authLogout);
  route("POST /api/v1/auth/password", Access::session, &Server::authPassword);
  route("GET /api/v1/me", Access::read, &Server::me);
  route("GET /api/v1/users", Access::session, &Server::listUsers);
  route("POST /api/v1/users", Access::session, &Server::createUser);
  route("DELETE /api/v1/users/{id}", Access::session, &Server::deleteUser);
  route("PUT /api/v1/users/{id}/password", Access::session, &Server::resetPassword);
  route("GET /api/v1/tokens", Access::session, &Server::listTokens);
  route("POST /api/v1/tokens", Access::session, &Server::createToken);
  route("DELETE /api/v1/tokens/{id}", Access::session, &Server::deleteToken);
  unwrapped("/api/", &Server::unknownAPIRoute, true);
  if (cfg_.adminFS)
    mux_.handle("/", adminHandler(), true);
  else
    mux_.handle(
        "/", [](http::Response& w, const http::Request&) { http::notFound(w); }, true);
}

// The route's own flag is not enough: until the full policy is built, a path outside the API gives
// false, even /healthz, which is registered as inline safe.
bool Server::inlineSafe(const http::Request& r) const {
  // A page answer that must first build the policy reads the database.
  return mux_.match(r.method, r.rawPath, r.rawQuery).inlineSafe &&
         (cspReady_.load(std::memory_order_acquire) || apiPath(r.rawPath));
}

void Server::health(http::Response& w, const http::Request&) {
  writeJSON(w, 200, boost::json::object{{"ok", true}});
}

void Server::version(http::Response& w, const http::Request&) {
  writeJSON(w, 200, boost::json::object{{"version", cfg_.version}});
}

void Server::unknownAPIRoute(http::Response& w, const http::Request&) {
  writeCode(w, 404, "common.unknownRoute", "unknown API route");
}

}  // namespace tvn
