// The read side of the inbox: the filtered page, a report's neighbours and
// the count of untriaged reports.
#include <memory>
#include <string>

#include "store/inbox/inbox_ops.h"
#include "store/reports/reports.h"

namespace tvn {

namespace {

constexpr std::string_view kOrder = " ORDER BY r.created_at DESC, r.rowid DESC";
constexpr std::string_view kFiltered = "FROM reports r LEFT JOIN tickets t ON t.id = r.ticket_id";
constexpr std::string_view kReportsOnly = "FROM reports r";
constexpr int kMaxNeighborIDs = 20000;

// A search with no other condition walks report_search newest first and
// joins a report only where its text matches (or is missing); ties within a
// second are then put in insertion order among themselves.
constexpr std::string_view kSearchedFrom =
    "FROM report_search s CROSS JOIN reports r ON r.id = s.report_id "
    "AND r.created_at = s.created_at LEFT JOIN tickets t ON t.id = r.ticket_id";
constexpr std::string_view kSearchedOrder = " ORDER BY s.created_at DESC, r.rowid DESC";

// How the filtered reports are read in list order: the tables, the
// condition and the order.
struct Reading {
  std::string from;
  Condition cond;
  std::string order;
  std::string countSQL;
  std::vector<SQLArg> countArgs;
};

Reading reading(const ReportFilter& f) {
  Reading r;
  if (const std::string q = f.searchAlone(); !q.empty()) {
    const std::string pattern = store::containsPattern(q);
    const std::string fields = std::string(store::searchCondition);
    r.from = kSearchedFrom;
    r.cond.sql =
        " WHERE (s.text LIKE ? ESCAPE '\\' OR s.text IS NULL) AND (s.text IS NOT NULL OR " +
        fields + ")";
    r.order = kSearchedOrder;
    r.countSQL =
        "SELECT COUNT(*) FROM report_search s WHERE s.text LIKE ? ESCAPE '\\' OR "
        "(s.text IS NULL AND EXISTS (SELECT 1 FROM reports r WHERE r.id = s.report_id "
        "AND r.created_at = s.created_at AND " +
        fields + "))";
    for (int i = 0; i <= store::kSearchArgs; ++i) {
      r.cond.args.emplace_back(pattern);
      r.countArgs.emplace_back(pattern);
    }
    return r;
  }
  r.from = kFiltered;
  r.cond = f.readWhere();
  r.order = kOrder;
  // The ticket join adds no rows (one ticket at most per report); without it
  // the total is counted from an index alone.
  r.countSQL =
      "SELECT COUNT(*) " + std::string(f.readsTicket() ? kFiltered : kReportsOnly) + r.cond.sql;
  r.countArgs = r.cond.args;
  return r;
}

}  // namespace

Result<ReportPage> InboxOps::FindReports(ReportFilter f) {
  if (f.Limit < 1 || f.Limit > 500) f.Limit = 50;
  if (f.Offset < 0) f.Offset = 0;
  const Reading rd = reading(f);
  // The page's rows are chosen first, so the columns and the context counters
  // are read for those rows only.
  std::vector<SQLArg> args = rd.cond.args;
  args.emplace_back(f.Limit);
  args.emplace_back(f.Offset);
  const std::string sql = "SELECT " + std::string(store::reportColumns) + " " +
                          std::string(store::reportFrom) + " WHERE r.rowid IN (SELECT r.rowid " +
                          rd.from + rd.cond.sql + rd.order + " LIMIT ? OFFSET ?)" +
                          std::string(kOrder);
  auto read = [&](Conn& c) -> Result<ReportPage> {
    ReportPage page;
    {
      store::Stmt row = TRY(store::queryWith(c, rd.countSQL, rd.countArgs));
      page.total = TRY(row.next()) ? row.int64(0) : 0;
    }
    store::Stmt rows = TRY(store::queryWith(c, sql, args));
    while (TRY(rows.next())) page.reports.push_back(TRY(store::scanReport(rows, false)));
    return page;
  };
  // A search scans every report's text, which takes long at a million
  // reports; on a reader it leaves the writer free for intake meanwhile.
  return withReader(read);
}

Result<NeighborIDs> InboxOps::Neighbors(const ReportFilter& f, std::string_view id) {
  const Reading rd = reading(f);
  const std::string sql = "SELECT r.id " + rd.from + rd.cond.sql + rd.order + " LIMIT " +
                          std::to_string(kMaxNeighborIDs);
  auto read = [&](Conn& c) -> Result<std::vector<std::string>> {
    store::Stmt rows = TRY(store::queryWith(c, sql, rd.cond.args));
    std::vector<std::string> out;
    while (TRY(rows.next())) out.push_back(rows.text(0));
    return out;
  };
  const std::vector<std::string> list = TRY(withReader(read));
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
  return withReader([&](Conn& c) -> Result<std::int64_t> {
    store::Stmt row =
        TRY(c.queryRow("SELECT COUNT(*) FROM reports WHERE status = 'new' AND ticket_id IS NULL"));
    return row.int64(0);
  });
}

}  // namespace tvn
