// Reading error groups: the filtered list, one group, the open count, the
// release names, a group's detail and one kept example.
#include "store/errors/error_views.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <ctime>

#include "base/utf8.h"
#include "store/codes.h"
#include "store/errors/error_ops.h"

namespace tvn {

namespace bj = boost::json;

namespace {

// The group columns in the order of ErrorGroup, with the project's name and
// the linked ticket's title and column.
constexpr std::string_view kGroupColumns =
    "SELECT g.id, g.project_id, p.name, g.fingerprint, g.kind, g.title, g.culprit, g.message, "
    "g.status, g.count, g.users, g.first_seen, g.last_seen, g.last_release, g.resolved_at, "
    "g.ticket_id, COALESCE(t.title, ''), COALESCE(t.col, '') ";
// The left join keeps groups without a ticket in the result; the COALESCE calls in the column list
// turn their missing title and column into empty text.
constexpr std::string_view kGroupFrom =
    "FROM error_groups g JOIN projects p ON p.id = g.project_id "
    "LEFT JOIN tickets t ON t.id = g.ticket_id ";

// Ends without a trailing space or FROM because events() may append the context column. These are
// columns 0 to 17, so context becomes column 18.
constexpr std::string_view kEventColumns =
    "SELECT id, group_id, created_at, release, message, stack, page_url, page_title, user_agent, "
    "viewport_width, viewport_height, language, identify, request, replay, replay_start, "
    "replay_end, replay_size";

// Holds three placeholders, so where() must bind the search pattern three times. The backslash is
// declared as the escape character, so a pattern can match "%" and "_" literally.
constexpr std::string_view kGroupSearch =
    "(ulower(g.title) LIKE ? ESCAPE '\\' OR ulower(g.culprit) LIKE ? ESCAPE '\\' "
    "OR ulower(g.message) LIKE ? ESCAPE '\\')";

// Reads by position: the 18 targets must stay in the order of kGroupColumns, and a new column has
// to be added at the same place in both.
ErrorGroup scanGroup(const store::Stmt& row) {
  ErrorGroup g;
  row.scan(g.id, g.project_id, g.project_name, g.fingerprint, g.kind, g.title, g.culprit, g.message,
           g.status, g.count, g.users, g.first_seen, g.last_seen, g.last_release, g.resolved_at,
           g.ticket_id, g.ticket_title, g.ticket_column);
  return g;
}

// Stored identities are written by intake; anything unreadable reads as none.
Identity decodeIdentity(std::string_view text) {
  Identity id;
  boost::system::error_code ec;
  // Parsing with an error code reports malformed text through ec instead of throwing, so one bad
  // row cannot fail the whole read.
  const bj::value v = bj::parse(text, ec);
  if (ec || !v.is_object()) return id;
  // A member that is missing or not a string reads as empty: {"id": 7, "name": "x"} gives an empty
  // id and the name "x".
  auto member = [&](std::string_view name) -> std::string {
    const bj::value* m = v.get_object().if_contains(name);
    return m && m->is_string() ? std::string(m->get_string()) : std::string();
  };
  id.id = member("id");
  id.name = member("name");
  id.email = member("email");
  return id;
}

// A column name cannot be bound as an argument, so the requested sort is mapped to fixed SQL text
// here. An unknown or empty sort falls back to the last occurrence, and the request's own text
// does not enter the statement.
std::string_view sortColumn(std::string_view sort) {
  if (sort == "count") return "g.count";
  if (sort == "users") return "g.users";
  if (sort == "first") return "g.first_seen";
  return "g.last_seen";
}

}  // namespace

// The day depends on the time zone of the process. tm_year counts from 1900 and tm_mon from 0, so
// 124, 0 and 5 become "2024-01-05".
std::string localDate(std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Placeholders are filled by position, so each condition must push its arguments in the same step
// and order as its text. The result is empty or starts with " WHERE ", and it expects error_groups
// under the alias g.
Condition ErrorFilter::where() const {
  std::vector<std::string_view> conds;
  Condition c;
  if (ProjectID > 0) {
    conds.push_back("g.project_id = ?");
    c.args.emplace_back(ProjectID);
  }
  if (!Status.empty()) {
    conds.push_back("g.status = ?");
    c.args.emplace_back(Status);
  }
  // "~" selects groups with occurrences that no release tally accounts for. A count of 10 with
  // tallies of 6 and 3 matches, since 10 > 9. For a group without tallies the sum is NULL, and
  // COALESCE makes it 0 so that the comparison still works.
  if (Release == "~") {
    conds.push_back(
        "g.count > COALESCE((SELECT SUM(r.count) FROM error_group_releases r "
        "WHERE r.group_id = g.id), 0)");
  } else if (!Release.empty()) {
    // EXISTS keeps one row per group, so this condition cannot inflate the total or repeat a group
    // on the page.
    conds.push_back(
        "EXISTS (SELECT 1 FROM error_group_releases r WHERE r.group_id = g.id AND r.release = ?)");
    c.args.emplace_back(Release);
  }
  // The range includes From and excludes To, so adjacent ranges do not share a group. Zero or a
  // negative value leaves that side open.
  if (From > 0) {
    conds.push_back("g.last_seen >= ?");
    c.args.emplace_back(From);
  }
  if (To > 0) {
    conds.push_back("g.last_seen < ?");
    c.args.emplace_back(To);
  }
  if (std::string_view q = utf8::trimSpace(Query); !q.empty()) {
    conds.push_back(kGroupSearch);
    const std::string pattern = store::containsPattern(q);
    for (int i = 0; i < 3; ++i) c.args.emplace_back(pattern);
  }
  // Project and status together give " WHERE g.project_id = ? AND g.status = ?".
  for (std::size_t i = 0; i < conds.size(); ++i) {
    c.sql += i == 0 ? " WHERE " : " AND ";
    c.sql += conds[i];
  }
  return c;
}

Result<ErrorGroupPage> ErrorOps::FindErrorGroups(ErrorFilter f) {
  // A limit out of range becomes the default rather than the nearest bound: 500 gives 50, not 200.
  if (f.Limit < 1 || f.Limit > 200) f.Limit = 50;
  if (f.Offset < 0) f.Offset = 0;
  const Condition cond = f.where();
  return withReader([&](Conn& c) -> Result<ErrorGroupPage> {
    ErrorGroupPage page;
    {
      // The conditions refer only to g and their own subqueries, so the count needs none of the
      // joins that the page query uses.
      store::Stmt n =
          TRY(store::queryWith(c, "SELECT COUNT(*) FROM error_groups g" + cond.sql, cond.args));
      if (TRY(n.next())) page.total = n.get<std::int64_t>(0);
    }
    std::vector<SQLArg> args = cond.args;
    // LIMIT and OFFSET are the last placeholders of the page query, so their values go after the
    // filter's arguments.
    args.emplace_back(f.Limit);
    args.emplace_back(f.Offset);
    const std::string_view key = sortColumn(f.Sort);
    // The id breaks ties between equal sort values. Without it, groups with the same count could
    // change places between two requests and be repeated or skipped across pages.
    store::Stmt rows =
        TRY(store::queryWith(c,
                             fmt::format("{}{}{} ORDER BY {} DESC, g.id DESC LIMIT ? OFFSET ?",
                                         kGroupColumns, kGroupFrom, cond.sql, key),
                             args));
    while (TRY(rows.next())) page.groups.push_back(scanGroup(rows));
    return page;
  });
}

Result<ErrorGroup> ErrorOps::GetErrorGroup(std::int64_t id) {
  return withReader([&](Conn& c) -> Result<ErrorGroup> {
    auto row =
        c.queryRow(std::string(kGroupColumns) + std::string(kGroupFrom) + "WHERE g.id = ?", id);
    if (!row) {
      // Only the missing row is translated to the caller's error; other database failures pass
      // through unchanged.
      if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
      return Fail(row.error());
    }
    return scanGroup(*row);
  });
}

Result<std::int64_t> ErrorOps::OpenErrorCount() {
  return withReader([&](Conn& c) -> Result<std::int64_t> {
    store::Stmt n = TRY(c.queryRow("SELECT COUNT(*) FROM error_groups WHERE status = 'open'"));
    return n.get<std::int64_t>(0);
  });
}

Result<std::optional<std::vector<std::string>>> ErrorOps::ErrorReleases(std::int64_t projectID) {
  return withReader([&](Conn& c) -> Result<std::optional<std::vector<std::string>>> {
    std::vector<std::string> names;
    // The project id is bound twice, first for the test that switches the project filter off and
    // then for the filter itself. Grouping merges a release seen in several groups into one name,
    // placed by its latest occurrence in any of them.
    store::Stmt rows = TRY(c.query(
        "SELECT r.release FROM error_group_releases r JOIN error_groups g ON g.id = r.group_id "
        "WHERE (? <= 0 OR g.project_id = ?) AND r.release <> '' "
        "GROUP BY r.release ORDER BY MAX(r.last_seen) DESC LIMIT 100",
        projectID, projectID));
    while (TRY(rows.next())) names.push_back(rows.text(0));
    if (names.empty()) return std::nullopt;
    return names;
  });
}

// Works on the caller's open connection, so GroupDetails and GetErrorEvent can call it inside
// their own reads. The placeholders in tail are filled from args in order.
Result<std::vector<ErrorEvent>> ErrorOps::events(Conn& c, std::string_view tail, bool withContext,
                                                 const std::vector<SQLArg>& args) {
  std::string sql(kEventColumns);
  if (withContext) sql += ", context";
  sql += " FROM error_events ";
  sql += tail;
  store::Stmt rows = TRY(store::queryWith(c, sql, args));
  std::vector<ErrorEvent> out;
  while (TRY(rows.next())) {
    ErrorEvent e;
    // The identity is stored as JSON text, so it is scanned into a string first and decoded
    // afterwards.
    std::string identify;
    rows.scan(e.id, e.group_id, e.created_at, e.release, e.message, e.stack, e.page_url,
              e.page_title, e.user_agent, e.viewport_width, e.viewport_height, e.language, identify,
              e.request.text, e.replay, e.replay_start, e.replay_end, e.replay_size);
    e.identify = decodeIdentity(identify);
    // Column 18 exists only when context was added to the select list above; otherwise the field
    // stays empty.
    if (withContext) e.context.text = rows.text(18);
    out.push_back(std::move(e));
  }
  return out;
}

// Fills the four lists one after another on one connection. An id without a group is not reported
// as an error: it simply finds no rows.
Result<ErrorGroupDetail> ErrorOps::GroupDetails(std::int64_t groupID, std::string_view firstDay) {
  return withReader([&](Conn& c) -> Result<ErrorGroupDetail> {
    ErrorGroupDetail d;
    {
      store::Stmt rows =
          TRY(c.query("SELECT release, count, first_seen, last_seen FROM error_group_releases "
                      "WHERE group_id = ? ORDER BY last_seen DESC",
                      groupID));
      while (TRY(rows.next())) {
        ErrorRelease r;
        rows.scan(r.release, r.count, r.first_seen, r.last_seen);
        d.releases.push_back(std::move(r));
      }
    }
    {
      // Days without a stored row are absent from the result, not filled in with zero.
      store::Stmt rows =
          TRY(c.query("SELECT day, count FROM error_group_days WHERE group_id = ? AND day >= ? "
                      "ORDER BY day",
                      groupID, firstDay));
      while (TRY(rows.next())) {
        ErrorDay day;
        rows.scan(day.day, day.count);
        d.days.push_back(std::move(day));
      }
    }
    {
      store::Stmt rows =
          TRY(c.query("SELECT id, kind, author, from_value, to_value, created_at "
                      "FROM error_group_history WHERE group_id = ? ORDER BY created_at, id",
                      groupID));
      while (TRY(rows.next())) {
        ErrorHistory h;
        rows.scan(h.id, h.kind, h.author, h.from, h.to, h.created_at);
        d.history.push_back(std::move(h));
      }
    }
    d.events = TRY(events(c, "WHERE group_id = ? ORDER BY created_at DESC, id DESC", false,
                          {SQLArg(groupID)}));
    return d;
  });
}

Result<ErrorEvent> ErrorOps::GetErrorEvent(std::int64_t groupID, std::int64_t eventID) {
  return withReader([&](Conn& c) -> Result<ErrorEvent> {
    // Both ids must match, so an example that belongs to another group is reported as not found.
    std::vector<ErrorEvent> found =
        TRY(events(c, "WHERE id = ? AND group_id = ?", true, {SQLArg(eventID), SQLArg(groupID)}));
    if (found.empty()) return Fail(errs::notFound);
    return std::move(found.front());
  });
}

}  // namespace tvn
