/*
 * Wires the inbox's HTTP routes to the handlers of InboxApi. Constructing the object is what
 * registers the routes: the constructor keeps references to the core, its store and its
 * configuration, then pairs each method and path with an access level and a handler. A request
 * handled later works through those same references, so no handler needs state of its own between
 * requests.
 */
#include "server/inbox/inbox_api.h"

namespace tvn {

// The routes are bound to this very object, so it and the core have to stay alive for as long as
// requests can arrive.
InboxApi::InboxApi(Core& core) : core_(core), store_(core.store()), cfg_(core.config()) {
  routes();
}

void InboxApi::routes() {
  auto on = [this](auto method) { return bindHandler(this, method); };
  core_.route("GET /api/v1/reports", Access::read, on(&InboxApi::findReports));
  core_.route("GET /api/v1/reports/counts", Access::read, on(&InboxApi::reportCounts));
  core_.route("GET /api/v1/reports/{rid}/neighbors", Access::read, on(&InboxApi::reportNeighbors));
  core_.route("GET /api/v1/reports/{rid}", Access::read, on(&InboxApi::getReport));
  core_.route("GET /api/v1/projects/{id}/reports", Access::read, on(&InboxApi::listReports));
  core_.route("GET /api/v1/reports/{rid}/screenshot", Access::read,
              on(&InboxApi::reportScreenshot));
  core_.route("GET /api/v1/reports/{rid}/replay", Access::read, on(&InboxApi::reportReplay));
  core_.route("GET /api/v1/reports/{rid}/notes", Access::read, on(&InboxApi::listNotes));
  // Writing notes asks for a session where other changes ask for write access, because the note
  // handlers pass the user's id on to the store.
  core_.route("POST /api/v1/reports/{rid}/notes", Access::session, on(&InboxApi::addNote));
  core_.route("PUT /api/v1/notes/{nid}", Access::session, on(&InboxApi::updateNote));
  core_.route("DELETE /api/v1/notes/{nid}", Access::session, on(&InboxApi::deleteNote));
  core_.route("PATCH /api/v1/reports/{rid}", Access::write, on(&InboxApi::patchReport));
  core_.route("POST /api/v1/reports/bulk", Access::write, on(&InboxApi::bulkReports));
  core_.route("DELETE /api/v1/reports/{rid}", Access::write, on(&InboxApi::deleteReport));
  core_.route("GET /api/v1/deletions", Access::read, on(&InboxApi::listDeletions));
  core_.route("POST /api/v1/reports/{rid}/replies", Access::write, on(&InboxApi::addReply));
}

}  // namespace tvn
