// The read side of the inbox: the filtered page, a report's neighbours and
// the count of untriaged reports.
#include <string>

#include "store/inbox/inbox_ops.h"
#include "store/reports/reports.h"

namespace tvn {

namespace {

constexpr std::string_view kOrder = " ORDER BY r.created_at DESC, r.rowid DESC";
constexpr std::string_view kFiltered = "FROM reports r LEFT JOIN tickets t ON t.id = r.ticket_id";
constexpr int kMaxNeighborIDs = 20000;

}  // namespace

Result<ReportPage> InboxOps::FindReports(ReportFilter f) {
  if (f.Limit < 1 || f.Limit > 500) f.Limit = 50;
  if (f.Offset < 0) f.Offset = 0;
  const Condition cond = f.where();
  ReportPage page;
  page.total = TRY(withConn([&](Conn& c) -> Result<std::int64_t> {
    store::Stmt row =
        TRY(store::queryWith(c, "SELECT COUNT(*) " + std::string(kFiltered) + cond.sql, cond.args));
    if (!TRY(row.next())) return 0;
    return row.int64(0);
  }));
  // The page's rows are chosen first, so the columns and the context counters
  // are read for those rows only.
  std::vector<SQLArg> args = cond.args;
  args.emplace_back(f.Limit);
  args.emplace_back(f.Offset);
  const std::string sql = "SELECT " + std::string(store::reportColumns) + " " +
                          std::string(store::reportFrom) + " WHERE r.rowid IN (SELECT r.rowid " +
                          std::string(kFiltered) + cond.sql + std::string(kOrder) +
                          " LIMIT ? OFFSET ?)" + std::string(kOrder);
  page.reports = TRY(withConn([&](Conn& c) -> Result<std::vector<Report>> {
    store::Stmt rows = TRY(store::queryWith(c, sql, args));
    std::vector<Report> out;
    while (TRY(rows.next())) out.push_back(TRY(store::scanReport(rows, false)));
    return out;
  }));
  return page;
}

Result<NeighborIDs> InboxOps::Neighbors(const ReportFilter& f, std::string_view id) {
  const Condition cond = f.where();
  const std::string sql = "SELECT r.id " + std::string(kFiltered) + cond.sql + std::string(kOrder) +
                          " LIMIT " + std::to_string(kMaxNeighborIDs);
  const std::vector<std::string> list =
      TRY(withConn([&](Conn& c) -> Result<std::vector<std::string>> {
        store::Stmt rows = TRY(store::queryWith(c, sql, cond.args));
        std::vector<std::string> out;
        while (TRY(rows.next())) out.push_back(rows.text(0));
        return out;
      }));
  NeighborIDs n;
  n.total = static_cast<std::int64_t>(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] != id) continue;
    n.index = static_cast<std::int64_t>(i);
    if (i > 0) n.prev = list[i - 1];
    if (i + 1 < list.size()) n.next = list[i + 1];
    break;
  }
  return n;
}

Result<std::int64_t> InboxOps::NewCount() {
  return withConn([&](Conn& c) -> Result<std::int64_t> {
    store::Stmt row =
        TRY(c.queryRow("SELECT COUNT(*) FROM reports WHERE status = 'new' AND ticket_id IS NULL"));
    return row.int64(0);
  });
}

}  // namespace tvn
