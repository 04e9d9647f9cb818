#include "server/errors/errors_api.h"

#include "base/files.h"
#include "server/core/error_files.h"

namespace tvn {

ErrorsApi::ErrorsApi(Core& core, ProjectsApi& projects, IntakeApi& intake)
    : core_(core), projects_(projects), intake_(intake), store_(core.store()), cfg_(core.config()) {
  // No upload is under way yet: staged map files still there were left by a crash.
  removeLeftoverTemps(mapDir(cfg_.dataDir), kMapUploadPrefix);
  routes();
}

void ErrorsApi::routes() {
  auto on = [this](auto method) { return bindHandler(this, method); };
  core_.unwrapped("POST /api/v1/public/projects/{key}/errors", on(&ErrorsApi::submitError));
  core_.route("GET /api/v1/projects/{id}/sourcemaps", Access::read, on(&ErrorsApi::listSourcemaps));
  core_.route("POST /api/v1/projects/{id}/sourcemaps", Access::write,
              on(&ErrorsApi::uploadSourcemaps));
  core_.route("DELETE /api/v1/projects/{id}/sourcemaps", Access::write,
              on(&ErrorsApi::deleteSourcemaps));
}

}  // namespace tvn
