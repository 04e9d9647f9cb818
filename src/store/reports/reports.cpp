#include "store/reports/reports.h"

#include <boost/json/parse.hpp>

#include "base/codec.h"
#include "base/crypto.h"
#include "base/utf8.h"
#include "json/write.h"
#include "store/reports/report_ops.h"

namespace tvn {

namespace bj = boost::json;

Result<std::string> NewReportID() {
  const std::string bytes = TRY(crypto::randomBytes(10));
  // 10 bytes are exactly 16 base32 characters, so there is no padding.
  return "r_" + utf8::lower(codec::base32Encode(bytes));
}

bool validReportID(std::string_view id) {
  if (id.size() != 18 || !id.starts_with("r_")) return false;
  for (char c : id.substr(2))
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  return true;
}

namespace store {

const std::string_view reportColumns =
    "r.id, r.project_id, r.kind, r.status, r.name, r.email, r.comment, r.page_url, "
    "r.page_title, r.user_agent, "
    "r.viewport_width, r.viewport_height, r.screen_width, r.screen_height, r.pixel_ratio, "
    "r.language, r.timezone, r.release, "
    "r.identify, r.screenshot, r.annotations, "
    "r.replay, r.replay_start, r.replay_end, r.replay_size, "
    "r.created_at, r.updated_at, p.name, r.ticket_id, "
    "COALESCE(t.title, ''), COALESCE(t.col, ''), "
    "r.tester_ref, r.tester_status, r.tester_updated_at, r.lang, r.mail_optout, r.task_id, "
    "COALESCE(k.title, ''), "
    "COALESCE(json_array_length(r.context, '$.errors'), 0), "
    "(SELECT count(*) FROM json_each(r.context, '$.network') "
    "WHERE json_extract(value, '$.status') = 0 OR json_extract(value, '$.status') >= 400), "
    "(SELECT count(*) FROM json_each(r.context, '$.console') "
    "WHERE json_extract(value, '$.level') = 'error')";

const std::string_view reportContextColumn = "r.context";

const std::string_view reportFrom =
    "FROM reports r JOIN projects p ON p.id = r.project_id "
    "LEFT JOIN tickets t ON t.id = r.ticket_id "
    "LEFT JOIN test_tasks k ON k.id = r.task_id";

namespace {

constexpr int kReportColumns = 41;

// Stored identities are our own encoding; anything unreadable reads as none.
Identity decodeIdentity(std::string_view text) {
  Identity id;
  boost::system::error_code ec;
  const bj::value v = bj::parse(text, ec);
  if (ec || !v.is_object()) return id;
  for (const auto& m : v.get_object()) {
    if (!m.value().is_string()) continue;
    const std::string key = utf8::lower(m.key());
    const std::string value(m.value().get_string());
    if (key == "id")
      id.id = value;
    else if (key == "name")
      id.name = value;
    else if (key == "email")
      id.email = value;
  }
  return id;
}

}  // namespace

Result<Report> scanReport(const Stmt& row, bool withContext) {
  const int want = kReportColumns + (withContext ? 1 : 0);
  if (row.columns() != want)
    return Fail(apierr::Internal("scan report: " + std::to_string(row.columns()) +
                                 " columns, want " + std::to_string(want)));
  Report r;
  std::string identify, annotations;
  row.scan(r.id, r.project_id, r.kind, r.status, r.name, r.email, r.comment, r.page_url,
           r.page_title, r.user_agent, r.viewport_width, r.viewport_height, r.screen_width,
           r.screen_height, r.pixel_ratio, r.language, r.timezone, r.release, identify,
           r.screenshot, annotations, r.replay, r.replay_start, r.replay_end, r.replay_size,
           r.created_at, r.updated_at, r.project_name, r.ticket_id, r.ticket_title, r.ticket_column,
           r.tester_ref, r.tester_status, r.tester_updated_at, r.lang, r.mail_optout, r.task_id,
           r.task_title, r.error_count, r.failed_requests, r.console_errors);
  r.identify = decodeIdentity(identify);
  r.annotations.text = std::move(annotations);
  r.tester_linked = !r.tester_ref.empty();
  if (withContext) r.context.text = row.text(kReportColumns);
  return r;
}

}  // namespace store

Result<void> ReportOps::CreateReport(Report& r) {
  if (r.id.empty()) r.id = TRY(NewReportID());
  if (r.status.empty()) r.status = "new";
  r.created_at = now();
  const std::string identify = json::write(r.identify);
  const std::string context = r.context.empty() ? std::string("{}") : r.context.text;
  TRY(withConn([&](Conn& c) -> Result<store::ExecResult> {
    return c.exec(
        "INSERT INTO reports (id, project_id, kind, status, name, email, comment, page_url, "
        "page_title, user_agent, viewport_width, viewport_height, screen_width, screen_height, "
        "pixel_ratio, language, timezone, release, identify, screenshot, annotations, replay, "
        "replay_start, replay_end, replay_size, context, created_at, tester_ref, tester_status, "
        "tester_updated_at, lang, task_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'new', ?, ?, ?)",
        r.id, r.project_id, r.kind, r.status, r.name, r.email, r.comment, r.page_url, r.page_title,
        r.user_agent, r.viewport_width, r.viewport_height, r.screen_width, r.screen_height,
        r.pixel_ratio, r.language, r.timezone, r.release, identify, r.screenshot,
        r.annotations.text, r.replay, r.replay_start, r.replay_end, r.replay_size, context,
        r.created_at, r.tester_ref, r.created_at, r.lang, r.task_id);
  }));
  r.tester_status = "new";
  r.tester_updated_at = r.created_at;
  r.tester_linked = !r.tester_ref.empty();
  return {};
}

Result<Report> ReportOps::GetReport(std::string_view id) {
  const std::string sql = "SELECT " + std::string(store::reportColumns) + ", " +
                          std::string(store::reportContextColumn) + " " +
                          std::string(store::reportFrom) + " WHERE r.id = ?";
  return withConn([&](Conn& c) -> Result<Report> {
    store::Stmt row = TRY(c.queryRow(sql, id));
    return store::scanReport(row, true);
  });
}

Result<std::vector<std::string>> ReportOps::ReportIDs(std::int64_t projectID) {
  return withConn([&](Conn& c) {
    return store::ids(c, "SELECT id FROM reports WHERE project_id = ?", projectID);
  });
}

Result<std::unordered_set<std::string>> ReportOps::AllReportIDs() {
  auto list = TRY(withConn([&](Conn& c) { return store::ids(c, "SELECT id FROM reports"); }));
  return std::unordered_set<std::string>(std::make_move_iterator(list.begin()),
                                         std::make_move_iterator(list.end()));
}

}  // namespace tvn
