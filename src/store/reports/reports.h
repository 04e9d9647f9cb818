#pragma once
// Report rows: the fixed column list through which every report query reads
// whole reports, the row scanner, and report ids.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/db.h"
#include "store/reports/report.h"

namespace tvn {

// A new report id: "r_" and 16 characters of a-z and 2-7 from 10 random bytes.
[[nodiscard]] Result<std::string> NewReportID();

// True for ids of the form NewReportID makes, the only ones that may name a
// directory.
bool validReportID(std::string_view id);

namespace store {

// The 41 columns of a whole report (without its context) over reportFrom's
// aliases: r the report, p its project, t its ticket, k its test task.
extern const std::string_view reportColumns;
// Column 42, the context, for callers that ask for it.
extern const std::string_view reportContextColumn;
// "FROM reports r JOIN projects p ... LEFT JOIN tickets t ... LEFT JOIN test_tasks k ...".
extern const std::string_view reportFrom;

// Reads one row of reportColumns (and reportContextColumn when withContext).
[[nodiscard]] Result<Report> scanReport(const Stmt& row, bool withContext);

// Runs a query whose rows have one text column; its values in row order.
template <typename... Args>
[[nodiscard]] Result<std::vector<std::string>> ids(Conn& conn, std::string_view sql,
                                                   const Args&... args) {
  Stmt rows = TRY(conn.query(sql, args...));
  std::vector<std::string> out;
  while (TRY(rows.next())) out.push_back(rows.text(0));
  return out;
}

}  // namespace store
}  // namespace tvn
