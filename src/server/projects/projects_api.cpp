/*
 * Binds the project handlers to their routes and keeps references to the parts of Core they use.
 * The constructor registers the routes itself, and the handlers are bound to this object, so it
 * must outlive their use.
 */
#include "server/projects/projects_api.h"

namespace tvn {

ProjectsApi::ProjectsApi(Core& core)
    : core_(core), store_(core.store()), cfg_(core.config()), key_(core.key()) {
  routes();
}

void ProjectsApi::routes() {
  auto on = [this](auto method) { return bindHandler(this, method); };
  core_.route("GET /api/v1/projects", Access::read, on(&ProjectsApi::listProjects));
  core_.route("POST /api/v1/projects", Access::write, on(&ProjectsApi::createProject));
  core_.route("GET /api/v1/projects/{id}", Access::read, on(&ProjectsApi::getProject));
  core_.route("PUT /api/v1/projects/{id}", Access::write, on(&ProjectsApi::updateProject));
  core_.route("DELETE /api/v1/projects/{id}", Access::write, on(&ProjectsApi::deleteProject));
  core_.route("POST /api/v1/projects/{id}/key", Access::write, on(&ProjectsApi::rotateProjectKey));
  core_.route("GET /api/v1/projects/{id}/history", Access::read, on(&ProjectsApi::projectHistory));
  // Both identify-secret routes can answer with the plain secret, so they ask for Access::session
  // where the others ask for read or write.
  core_.route("GET /api/v1/projects/{id}/identify-secret", Access::session,
              on(&ProjectsApi::getIdentifySecret));
  core_.route("POST /api/v1/projects/{id}/identify-secret", Access::session,
              on(&ProjectsApi::setIdentifySecret));
}

}  // namespace tvn
