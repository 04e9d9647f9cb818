/*
 * Sets up error tracking: the constructor clears what an earlier run left on disk, then routes()
 * ties each address to a method of the class. The cleaning has to come first, since an upload
 * arriving during it could lose its staged files. Reading routes ask for read access and changing
 * ones for write access; the public error submission alone is registered without a level.
 */
#include "server/errors/errors_api.h"

#include "base/files.h"
#include "server/core/error_files.h"
#include "server/intake/spooled_part.h"

namespace tvn {

ErrorsApi::ErrorsApi(Core& core, ProjectsApi& projects, IntakeApi& intake)
    : core_(core), projects_(projects), intake_(intake), store_(core.store()), cfg_(core.config()) {
  // No upload is under way yet: staged map files still there were left by a crash.
  removeLeftoverTemps(mapDir(cfg_.dataDir), kMapUploadPrefix);
  // Only the parent of the path built for id 0 is used; the 0 stands for no example.
  sweepSpooledParts(errorDir(cfg_.dataDir, 0).parent_path());
  routes();
}

void ErrorsApi::routes() {
  // Handlers are bound to this very object, so it has to stay alive at its address for as long as
  // requests can reach the routes.
  auto on = [this](auto method) { return bindHandler(this, method); };
  core_.unwrapped("POST /api/v1/public/projects/{key}/errors", on(&ErrorsApi::submitError));
  core_.route("GET /api/v1/projects/{id}/sourcemaps", Access::read, on(&ErrorsApi::listSourcemaps));
  core_.route("POST /api/v1/projects/{id}/sourcemaps", Access::write,
              on(&ErrorsApi::uploadSourcemaps));
  core_.route("DELETE /api/v1/projects/{id}/sourcemaps", Access::write,
              on(&ErrorsApi::deleteSourcemaps));

  core_.route("GET /api/v1/errors", Access::read, on(&ErrorsApi::listErrors));
  core_.route("GET /api/v1/errors/counts", Access::read, on(&ErrorsApi::errorCounts));
  core_.route("GET /api/v1/errors/releases", Access::read, on(&ErrorsApi::errorReleases));
  core_.route("POST /api/v1/errors/bulk", Access::write, on(&ErrorsApi::bulkErrors));
  core_.route("GET /api/v1/errors/{gid}", Access::read, on(&ErrorsApi::getError));
  core_.route("PATCH /api/v1/errors/{gid}", Access::write, on(&ErrorsApi::patchError));
  core_.route("GET /api/v1/errors/{gid}/events/{eid}", Access::read, on(&ErrorsApi::getErrorEvent));
  core_.route("GET /api/v1/errors/{gid}/events/{eid}/replay", Access::read,
              on(&ErrorsApi::errorEventReplay));

  core_.route("GET /api/v1/projects/{id}/releases", Access::read, on(&ErrorsApi::listReleases));
  core_.route("GET /api/v1/projects/{id}/releases/detail", Access::read,
              on(&ErrorsApi::releaseDetail));
  core_.route("GET /api/v1/projects/{id}/releases/compare", Access::read,
              on(&ErrorsApi::compareReleases));
  core_.route("PUT /api/v1/projects/{id}/releases/note", Access::write,
              on(&ErrorsApi::setReleaseNote));
}

}  // namespace tvn
