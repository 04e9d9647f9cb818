// Creating tickets and changing their fields.
#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/inbox/tickets_api.h"
#include "store/inbox/codes.h"
#include "store/inbox/input_checks.h"

namespace tvn {
using namespace server;

namespace {

// Members left out keep these defaults and go to the store as zero or empty. The assignee is
// missing on purpose: optID reads it from the raw JSON.
struct CreateBody {
  std::int64_t project_id = 0;
  std::string title;
  std::string description;
  std::string priority;
  std::string deadline;
  std::string column;
  std::vector<std::string> report_ids;
};
BOOST_DESCRIBE_STRUCT(CreateBody, (),
                      (project_id, title, description, priority, deadline, column, report_ids))

// Members sent as null count as absent; assignee_id is read on its own.
struct TicketPatchBody {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> deadline;
  std::optional<std::string> column;
  // Underscored because public is a C++ keyword.
  std::optional<bool> public_;
  std::optional<std::string> public_title;
  std::optional<std::string> public_description;
  std::optional<std::vector<std::string>> public_paths;
};
BOOST_DESCRIBE_STRUCT(TicketPatchBody, (),
                      (title, description, priority, deadline, column, public_, public_title,
                       public_description, public_paths))

// An optional account id member: whether it was sent, the id (none for null)
// and whether the value is acceptable (null or an integer literal above 0).
struct OptID {
  // Tells an explicit null from a member that was left out, which the id alone can't, being empty
  // in both cases.
  bool sent = false;
  std::optional<std::int64_t> id;
  bool ok = true;
};

// Absent gives sent false; null gives sent true with no id; 7 gives the id 7. The values 0, -3,
// 7.0 and "7" all give ok false, which the callers answer with 400.
OptID optID(const boost::json::value& body, std::string_view name) {
  OptID out;
  // A body that is not an object is treated as having no such member.
  const boost::json::object* o = body.if_object();
  const boost::json::value* v = o ? o->if_contains(name) : nullptr;
  if (!v) return out;
  out.sent = true;
  if (v->is_null()) return out;
  // Integers that fit are parsed as int64; fractions and exponents are doubles.
  if (v->is_int64() && v->as_int64() > 0)
    out.id = v->as_int64();
  else
    out.ok = false;
  return out;
}

// Writes the error answer itself, so a caller that gets false only has to return.
template <class T>
bool bindBody(http::Response& w, const boost::json::value& v, T& target) {
  if (auto bound = json::bind(v, target); !bound) {
    writeInvalidJSON(w, bound.error());
    return false;
  }
  return true;
}

}  // namespace

void TicketsApi::createTicket(http::Response& w, const http::Request& r) {
  // The body is parsed once and kept as a JSON value, because it is read twice: by bindBody for
  // the plain members and by optID for the assignee.
  auto v = readJSONBody(w, r);
  if (!v) return;
  CreateBody body;
  if (!bindBody(w, *v, body)) return;
  const OptID assignee = optID(*v, "assignee_id");
  if (!assignee.ok) return writeError(w, 400, errs::ticketAssigneeUnknown);
  // Refused here, before the store is called, so a bad list of reports creates no ticket.
  if (auto ok = checkNewTicketReports(body.report_ids); !ok) return writeError(w, 400, ok.error());
  TicketInput in;
  in.ProjectID = body.project_id;
  in.Title = std::move(body.title);
  in.Description = std::move(body.description);
  in.Priority = std::move(body.priority);
  // For a new ticket null and absent mean the same, no assignee, so the sent flag is not looked
  // at.
  in.AssigneeID = assignee.id;
  in.Deadline = std::move(body.deadline);
  in.Column = std::move(body.column);
  auto t = store_.CreateTicket(in, body.report_ids, actorOf(r));
  if (!t) return storeErr(w, t.error());
  writeTicket(w, 201, std::move(*t));
}

void TicketsApi::patchTicket(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  auto v = readJSONBody(w, r);
  if (!v) return;
  // All members are optional, so those left out reach the store as nullopt and differ from an
  // empty text, which is a value.
  TicketPatchBody body;
  if (!bindBody(w, *v, body)) return;
  const OptID assignee = optID(*v, "assignee_id");
  if (!assignee.ok) return writeError(w, 400, errs::ticketAssigneeUnknown);
  TicketPatch p;
  p.Title = std::move(body.title);
  p.Description = std::move(body.description);
  p.Priority = std::move(body.priority);
  p.Deadline = std::move(body.deadline);
  p.Column = std::move(body.column);
  // Both fields are needed: null sets SetAssignee with no id, which takes the assignee away, while
  // a body without assignee_id leaves SetAssignee false. Passing the id alone would make the two
  // look alike.
  p.SetAssignee = assignee.sent;
  p.AssigneeID = assignee.id;
  p.Public = body.public_;
  p.PublicTitle = std::move(body.public_title);
  p.PublicDescription = std::move(body.public_description);
  p.PublicPaths = std::move(body.public_paths);
  auto t = store_.UpdateTicket(*id, p, actorOf(r));
  if (!t) return storeErr(w, t.error());
  writeTicket(w, 200, std::move(*t));
}

}  // namespace tvn
