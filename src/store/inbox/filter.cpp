#include "store/inbox/filter.h"

#include "base/utf8.h"

namespace tvn {

namespace {

// Comment, name, e-mail, page address and title, then the request ids and
// trace ids of the network entries and the request ids of the steps.
constexpr std::string_view kSearch =
    "(ulower(r.comment) LIKE ? ESCAPE '\\' OR ulower(r.name) LIKE ? ESCAPE '\\' "
    "OR ulower(r.email) LIKE ? ESCAPE '\\' OR ulower(r.page_url) LIKE ? ESCAPE '\\' "
    "OR ulower(r.page_title) LIKE ? ESCAPE '\\' "
    "OR EXISTS (SELECT 1 FROM json_each(r.context, '$.network') "
    "WHERE ulower(json_extract(value, '$.rid')) LIKE ? ESCAPE '\\' "
    "OR json_extract(value, '$.trace_id') LIKE ? ESCAPE '\\') "
    "OR EXISTS (SELECT 1 FROM json_each(r.context, '$.steps') "
    "WHERE ulower(json_extract(value, '$.rid')) LIKE ? ESCAPE '\\'))";
constexpr int kSearchArgs = 8;

}  // namespace

Condition ReportFilter::where() const {
  std::vector<std::string> conds;
  Condition c;
  auto add = [&](std::string_view sql) { conds.emplace_back(sql); };
  if (ProjectID > 0) {
    add("r.project_id = ?");
    c.args.emplace_back(ProjectID);
  }
  if (!Kind.empty()) {
    add("r.kind = ?");
    c.args.emplace_back(Kind);
  }
  if (Status == "ticket") {
    add("r.ticket_id IS NOT NULL AND t.col <> 'done'");
  } else if (Status == "ticket_done") {
    add("r.ticket_id IS NOT NULL AND t.col = 'done'");
  } else if (!Status.empty()) {
    add("r.ticket_id IS NULL AND r.status = ?");
    c.args.emplace_back(Status);
  }
  if (From > 0) {
    add("r.created_at >= ?");
    c.args.emplace_back(From);
  }
  if (To > 0) {
    add("r.created_at < ?");
    c.args.emplace_back(To);
  }
  if (TaskID > 0) {
    add("r.task_id = ?");
    c.args.emplace_back(TaskID);
  }
  if (Release == "~") {
    add("r.release = ''");
  } else if (!Release.empty()) {
    add("r.release = ?");
    c.args.emplace_back(Release);
  }
  if (WithErrors) add("COALESCE(json_array_length(r.context, '$.errors'), 0) > 0");
  if (std::string_view q = utf8::trimSpace(Query); !q.empty()) {
    add(kSearch);
    const std::string pattern = store::containsPattern(q);
    for (int i = 0; i < kSearchArgs; ++i) c.args.emplace_back(pattern);
  }
  for (std::size_t i = 0; i < conds.size(); ++i) c.sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
  return c;
}

namespace store {

std::string containsPattern(std::string_view text) {
  std::string out = "%";
  for (char ch : utf8::lower(text)) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  out += '%';
  return out;
}

Result<Stmt> queryWith(Conn& conn, std::string_view sql, const std::vector<SQLArg>& args) {
  Stmt stmt = TRY(conn.prepare(sql));
  int i = 1;
  for (const SQLArg& a : args) TRY(std::visit([&](const auto& v) { return stmt.bind(i++, v); }, a));
  return stmt;
}

}  // namespace store
}  // namespace tvn
