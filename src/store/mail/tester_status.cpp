// The tester-facing status of reports, recomputed inside the caller's change.
#include "store/mail/tester_status.h"

#include "store/mail/mail_queue.h"

namespace tvn {

// The ticket's column outranks the report's own status: a discarded report whose ticket is in
// "done" reads "done", and in another column "in_progress".
std::string_view testerStatus(std::optional<std::string_view> ticketColumn,
                              std::string_view reportStatus) {
  if (ticketColumn) return *ticketColumn == "done" ? "done" : "in_progress";
  if (reportStatus == "done") return "done";
  if (reportStatus == "discarded") return "discarded";
  return "new";
}

Result<void> syncTester(store::Conn& c, std::span<const std::string> reportIDs, std::int64_t now) {
  for (const std::string& id : reportIDs) {
    std::string status, current;
    std::optional<std::string> column;
    {
      // The left join leaves t.col null without a matching ticket, so column stays nullopt and the
      // report's own status decides.
      auto row = c.queryRow(
          "SELECT r.status, r.tester_status, t.col "
          "FROM reports r LEFT JOIN tickets t ON t.id = r.ticket_id WHERE r.id = ?",
          id);
      if (!row) {
        // An id without a row is passed over so that the remaining ids are still handled.
        if (apierr::Is(row.error(), store::errNotFound())) continue;
        return Fail(row.error());
      }
      row->scan(status, current, column);
    }
    const std::string_view next = testerStatus(column, status);
    // Stopping here keeps tester_updated_at unmoved when nothing changed for the tester.
    if (next == current) continue;
    TRY(c.exec("UPDATE reports SET tester_status = ?, tester_updated_at = ? WHERE id = ?", next,
               now, id));
    // A report can go from "done" to "in_progress" and back; enqueueMail then drops the second
    // mail while the first is pending or sent.
    if (next == "done") TRY(enqueueMail(c, id, kMailDone, 0, now));
  }
  return {};
}

Result<std::vector<std::string>> ticketReportIDs(store::Conn& c, std::int64_t ticketID) {
  store::Stmt rows = TRY(c.query("SELECT id FROM reports WHERE ticket_id = ?", ticketID));
  std::vector<std::string> out;
  while (TRY(rows.next())) out.push_back(rows.text(0));
  return out;
}

}  // namespace tvn
