// The write routes of error groups: status and ticket link of one group, and
// the status of many at once.
#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <map>

#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/errors/codes.h"
#include "server/errors/errors_api.h"

namespace tvn {
using namespace server;

namespace {

struct BulkBody {
  std::vector<std::int64_t> ids;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(BulkBody, (), (ids, status))

struct BulkAnswer {
  std::int64_t changed = 0;
};
BOOST_DESCRIBE_STRUCT(BulkAnswer, (), (changed))

// null unlinks; an integer names a ticket; anything else names ticket 0, which
// no ticket has.
std::optional<std::int64_t> ticketOf(const boost::json::value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_int64()) return v.get_int64();
  return 0;
}

}  // namespace

void ErrorsApi::patchError(http::Response& w, const http::Request& r) {
  auto g = groupFromPath(w, r);
  if (!g) return;
  // Members are told apart by their exact names, and "ticket_id": null from
  // an absent member, so the body is read as raw values.
  std::map<std::string, boost::json::value> body;
  if (!decode(w, r, body)) return;
  const Actor by = actorOf(r);
  if (auto it = body.find("status"); it != body.end()) {
    const std::string status =
        it->second.is_string() ? std::string(it->second.get_string()) : std::string();
    const std::int64_t id = g->id;
    // A refused status is 400 with its code; a database failure is ours and
    // answers 500 without its text.
    if (auto changed = store_.SetErrorStatus({&id, 1}, status, by); !changed)
      return changed.error().coded() ? writeError(w, 400, changed.error())
                                     : storeErr(w, changed.error());
  }
  // A separate transaction: a refused link leaves the status change in place.
  if (auto it = body.find("ticket_id"); it != body.end())
    if (auto linked = store_.SetErrorTicket(g->id, ticketOf(it->second), by); !linked)
      return storeErr(w, linked.error());
  auto now = store_.GetErrorGroup(g->id);
  if (!now) return storeErr(w, now.error());
  writeJSON(w, 200, *now);
}

void ErrorsApi::bulkErrors(http::Response& w, const http::Request& r) {
  BulkBody body;
  if (!decode(w, r, body)) return;
  if (body.ids.empty() || body.ids.size() > kErrorBulkMax)
    return writeError(w, 400, errs::errorIDsRequired);
  auto changed = store_.SetErrorStatus(body.ids, body.status, actorOf(r));
  if (!changed) return storeErr(w, changed.error());
  writeJSON(w, 200, BulkAnswer{*changed});
}

}  // namespace tvn
