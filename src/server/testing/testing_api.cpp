/*
 * Registers the HTTP routes for test tasks once, while a TestingApi is constructed. The dashboard
 * routes go to the core with an access level, read for the GETs and write for the rest. The widget
 * routes are registered unwrapped, without a level, and each is paired with an OPTIONS route that
 * ends in preflight. Handlers are bound to this object, so it has to live as long as the core can
 * call them.
 */
#include "server/testing/testing_api.h"

#include <string>
#include <string_view>

namespace tvn {

TestingApi::TestingApi(Core& core, ProjectsApi& projects, IntakeApi& intake)
    : core_(core),
      projects_(projects),
      intake_(intake),
      store_(core.store()),
      cfg_(core.config()),
      now_(core.clock()) {
  routes();
}

void TestingApi::routes() {
  auto on = [this](auto method) { return bindHandler(this, method); };
  core_.route("GET /api/v1/projects/{id}/tasks", Access::read, on(&TestingApi::listTasks));
  core_.route("POST /api/v1/projects/{id}/tasks", Access::write, on(&TestingApi::createTask));
  core_.route("POST /api/v1/projects/{id}/tasks/order", Access::write, on(&TestingApi::orderTasks));
  core_.route("GET /api/v1/tasks/{tid}", Access::read, on(&TestingApi::getTask));
  core_.route("PUT /api/v1/tasks/{tid}", Access::write, on(&TestingApi::updateTask));
  core_.route("POST /api/v1/tasks/{tid}/archive", Access::write, on(&TestingApi::archiveTask));
  core_.route("DELETE /api/v1/tasks/{tid}", Access::write, on(&TestingApi::deleteTask));

  // Public widget routes: each guards itself and answers its own preflight.
  const std::string base = "/api/v1/public/projects/{key}/";
  struct PublicRoute {
    std::string_view method;
    std::string_view path;
    void (TestingApi::*handler)(http::Response&, const http::Request&);
  };
  const PublicRoute routes[] = {
      {"POST", "tester", &TestingApi::publicTester},
      {"GET", "tasks", &TestingApi::publicTasks},
      {"POST", "tasks/{tid}/result", &TestingApi::publicTaskResult},
      {"GET", "mine", &TestingApi::publicMine},
      {"GET", "mine/{rid}/screenshot", &TestingApi::publicMineScreenshot},
      {"GET", "known", &TestingApi::publicKnown},
      {"POST", "known/{tid}/affected", &TestingApi::publicAffected},
  };
  // Each row yields two routes on one path: "mine" gives "GET /api/v1/public/projects/{key}/mine"
  // and the same path under OPTIONS, so a new row needs no preflight entry of its own.
  for (const PublicRoute& pr : routes) {
    core_.unwrapped(std::string(pr.method) + " " + base + std::string(pr.path), on(pr.handler));
    core_.unwrapped("OPTIONS " + base + std::string(pr.path), on(&TestingApi::preflight));
  }
}

void TestingApi::preflight(http::Response& w, const http::Request& r) {
  // Nothing more is written when publicProject yields no project, so the 204 goes out just for a
  // request it accepts.
  if (!intake_.publicProject(w, r)) return;
  w.writeHeader(204);
}

}  // namespace tvn
