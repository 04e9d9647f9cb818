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

// The joined texts of report_search use this character between the texts; a
// query holding it could match across two of them.
constexpr char kTextJoin = '\x1f';

constexpr std::string_view kJoinedSearch =
    "COALESCE((SELECT s.text LIKE ? ESCAPE '\\' FROM report_search s "
    "WHERE s.created_at = r.created_at AND s.report_id = r.id), ";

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
    for (int i = 0; i < store::kSearchArgs; ++i) c.args.emplace_back(pattern);
  }
  for (std::size_t i = 0; i < conds.size(); ++i) c.sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
  return c;
}

Condition ReportFilter::readWhere() const {
  const std::string_view q = utf8::trimSpace(Query);
  if (q.empty() || utf8::lower(q).find(kTextJoin) != std::string::npos) return where();
  ReportFilter rest = *this;
  rest.Query.clear();
  Condition c = rest.where();
  c.sql += c.sql.empty() ? " WHERE " : " AND ";
  c.sql += std::string(kJoinedSearch) + std::string(kSearch) + ")";
  const std::string pattern = store::containsPattern(q);
  for (int i = 0; i <= store::kSearchArgs; ++i) c.args.emplace_back(pattern);
  return c;
}

std::string ReportFilter::searchAlone() const {
  const std::string_view q = utf8::trimSpace(Query);
  if (q.empty() || utf8::lower(q).find(kTextJoin) != std::string::npos) return "";
  ReportFilter rest = *this;
  rest.Query.clear();
  if (!rest.where().sql.empty()) return "";
  return std::string(q);
}

namespace store {

const std::string_view searchCondition = kSearch;

std::string containsPattern(std::string_view text) {
  // SQLite's LIKE reads pattern and text only up to a NUL, so a NUL would cut
  // the search short ("%" alone matches every row). No stored text reaches
  // LIKE past a NUL either, so a search holding one matches nothing, which a
  // pattern ending in a lone escape character says.
  if (text.find('\0') != std::string_view::npos) return "\\";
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
