#include "server/intake/intake_api.h"

#include <filesystem>
#include <string>

#include "server/intake/spooled_part.h"

namespace tvn {

IntakeApi::IntakeApi(Core& core, ProjectsApi& projects)
    : core_(core),
      projects_(projects),
      store_(core.store()),
      cfg_(core.config()),
      now_(core.clock()),
      key_(core.key()) {
  // No upload is under way yet: spooled parts still on disk were left by a crash.
  sweepSpooledParts(std::filesystem::path(cfg_.dataDir) / "files" / "reports");
  routes();
}

void IntakeApi::routes() {
  auto on = [this](auto method) { return bindHandler(this, method); };
  // Public widget endpoints: each guards itself and answers its own preflight.
  // The configuration and preflights answer from the projects snapshot, on the
  // I/O thread unless the snapshot is due for a rebuild from the database.
  auto snapshotCurrent = [core = &core_] { return core->projectsCurrent(); };
  core_.unwrapped("GET /api/v1/public/projects/{key}/config", on(&IntakeApi::publicConfig),
                  snapshotCurrent);
  core_.unwrapped("POST /api/v1/public/projects/{key}/reports", on(&IntakeApi::submitReport));
  for (std::string_view path : {"config", "reports", "errors"})
    core_.unwrapped(std::string("OPTIONS /api/v1/public/projects/{key}/") + std::string(path),
                    on(&IntakeApi::publicPreflight), snapshotCurrent);
  core_.unwrapped("GET /embed.js", on(&IntakeApi::embedScript), true);
  core_.unwrapped("GET /screenshot.js", on(&IntakeApi::screenshotScript), true);
  core_.unwrapped("GET /replay.js", on(&IntakeApi::replayScript), true);
}

}  // namespace tvn
