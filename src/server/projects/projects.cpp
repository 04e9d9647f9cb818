// The project routes: list, create, read, change, re-key and delete projects,
// and their change history. Every save, here and from the assistant tools,
// passes saveNewProject or saveProject.
#include "server/projects/projects.h"

#include "base/log.h"
#include "server/core/errors.h"
#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/projects/projects_api.h"

namespace tvn {
using namespace server;

namespace {

constexpr std::int64_t kHistoryLimit = 200;

// Called once the change itself is already stored, which is why a failure is logged and not
// returned: the caller would otherwise report a change as failed that has taken effect.
void recordHistory(Store& store, std::int64_t projectID, const Actor& by,
                   const std::vector<ProjectChange>& changes) {
  if (auto ok = store.AddProjectHistory(projectID, by, changes); !ok)
    log::printf("project history: {}", ok.error().text());
}

ProjectChange entry(std::string field, std::string from, std::string to) {
  ProjectChange c;
  c.field = std::move(field);
  c.from = std::move(from);
  c.to = std::move(to);
  return c;
}

}  // namespace

Result<Project> ProjectsApi::saveNewProject(const Actor& by, const ProjectInput& fields) {
  Project p = newProject();
  // TRY leaves at the first error, so a failed apply stores nothing, and a failed create neither
  // publishes nor writes history.
  TRY(fields.apply(p));
  TRY(store_.CreateProject(p));
  core_.publishProjects();
  // Has to follow CreateProject, since the entry is filed under the id of the stored project.
  recordHistory(store_, p.id, by, {entry("created", "", p.name)});
  return p;
}

Result<Project> ProjectsApi::saveProject(std::int64_t id, const Actor& by,
                                         const ProjectInput& fields) {
  Project p = TRY(store_.GetProject(id));
  // Copied before apply changes p; without it there would be nothing to compare with. The
  // comparison runs on p as it stands after UpdateProject, not on the caller's fields.
  const Project before = p;
  TRY(fields.apply(p));
  TRY(store_.UpdateProject(p));
  core_.publishProjects();
  recordHistory(store_, p.id, by, diffProject(before, p));
  return p;
}

std::optional<Project> ProjectsApi::projectForTasks(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return std::nullopt;
  auto p = store_.GetProject(*id);
  if (!p) {
    storeErr(w, p.error());
    return std::nullopt;
  }
  return std::move(*p);
}

void ProjectsApi::listProjects(http::Response& w, const http::Request&) {
  auto list = store_.ListProjects();
  if (!list) return storeErr(w, list.error());
  writeJSON(w, 200, *list);
}

void ProjectsApi::createProject(http::Response& w, const http::Request& r) {
  ProjectInput fields;
  if (!decode(w, r, fields)) return;
  auto p = saveNewProject(actorOf(r), fields);
  if (!p) return storeErr(w, p.error());
  writeJSON(w, 201, *p);
}

void ProjectsApi::getProject(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  auto p = store_.GetProject(*id);
  if (!p) return storeErr(w, p.error());
  writeJSON(w, 200, *p);
}

void ProjectsApi::updateProject(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  ProjectInput fields;
  if (!decode(w, r, fields)) return;
  auto p = saveProject(*id, actorOf(r), fields);
  if (!p) return storeErr(w, p.error());
  writeJSON(w, 200, *p);
}

void ProjectsApi::rotateProjectKey(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  if (auto key = store_.RotateProjectKey(*id); !key) return storeErr(w, key.error());
  core_.publishProjects();
  // The entry says that the key changed and leaves the new key out.
  recordHistory(store_, *id, actorOf(r), {entry("key", "", "rotated")});
  // Read again so that the answer shows the record after the rotation. An error here is answered
  // as a failure although the key has already been replaced.
  auto p = store_.GetProject(*id);
  if (!p) return storeErr(w, p.error());
  writeJSON(w, 200, *p);
}

void ProjectsApi::projectHistory(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  // Only the lookup's error matters here: an unknown project is answered with it before the
  // history is read.
  if (auto p = store_.GetProject(*id); !p) return storeErr(w, p.error());
  auto list = store_.ListProjectHistory(*id, kHistoryLimit);
  if (!list) return storeErr(w, list.error());
  writeJSON(w, 200, *list);
}

void ProjectsApi::deleteProject(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  // The ids must be collected before DeleteProject, while the rows that hold them still exist.
  // This list is the required one: it also supplies the report count of the deletion log.
  auto reportIDs = store_.ReportIDs(*id);
  if (!reportIDs) return storeErr(w, reportIDs.error());
  // A failure here only leaves files behind; the deletion itself goes on.
  auto eventIDs = store_.ErrorEventIDs(*id);
  auto mapIDs = store_.SourcemapIDs(*id);
  // Read before the deletion because the log entry below needs the name afterwards.
  auto p = store_.GetProject(*id);
  if (!p) return storeErr(w, p.error());
  if (auto gone = store_.DeleteProject(*id); !gone) return storeErr(w, gone.error());
  // Files go only after their rows, so no row is ever left without its files.
  core_.removeReportFiles(*reportIDs);
  if (eventIDs) core_.removeErrorFiles(*eventIDs);
  if (mapIDs) core_.removeMapFiles(*mapIDs);
  core_.publishProjects();
  // The project is gone by now, so a failed log entry is only printed and the answer stays 204.
  if (auto logged = store_.LogProjectDeletion(
          p->id, p->name, static_cast<std::int64_t>(reportIDs->size()), actorOf(r).name);
      !logged)
    log::printf("deletion log: {}", logged.error().text());
  w.writeHeader(204);
}

}  // namespace tvn
