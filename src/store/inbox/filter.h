#pragma once
// The inbox filter and the SQL condition it stands for. Every value reaches
// the database as a bound argument; the condition text is fixed pieces only.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace tvn {

inline constexpr std::array<std::string_view, 4> kReportKinds = {"bug", "idea", "question",
                                                                 "praise"};
inline constexpr std::array<std::string_view, 5> kFilterStatuses = {"new", "done", "discarded",
                                                                    "ticket", "ticket_done"};
inline constexpr std::array<std::string_view, 3> kReportStatuses = {"new", "done", "discarded"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& set, std::string_view v) {
  for (std::string_view s : set)
    if (s == v) return true;
  return false;
}

using SQLArg = std::variant<std::int64_t, std::string>;

// A condition over the aliases r (reports) and t (its ticket, left-joined).
struct Condition {
  std::string sql;  // "" or " WHERE " and the conditions joined with " AND "
  std::vector<SQLArg> args;
};

struct ReportFilter {
  std::int64_t ProjectID = 0;  // 0 or less: all projects
  std::string Kind;
  std::string Status;     // a filter status, "" for any
  std::int64_t From = 0;  // created at or after, 0: no bound
  std::int64_t To = 0;    // created before, 0: no bound
  bool WithErrors = false;
  std::int64_t TaskID = 0;
  std::string Release;  // "~": the empty release
  std::string Query;    // free text, taken trimmed
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;

  Condition where() const;
  // The same matches as where(), for reading: a search tests the report's
  // joined texts in report_search (alias-free, by created_at and id) and its
  // fields only where that text is missing.
  Condition readWhere() const;
  // The trimmed, lower-cased search when it is the only condition and the
  // joined texts can decide it alone; empty otherwise.
  std::string searchAlone() const;
  // Whether the condition reads the linked ticket (alias t).
  bool readsTicket() const { return Status == "ticket" || Status == "ticket_done"; }
};

namespace store {

// The LIKE pattern that matches text literally, case-folded, anywhere
// (escape character backslash).
std::string containsPattern(std::string_view text);

// The search of where() over the aliases r and t, and the number of times its
// pattern is bound.
extern const std::string_view searchCondition;
inline constexpr int kSearchArgs = 8;

// Prepares sql and binds args to its placeholders in order.
[[nodiscard]] Result<Stmt> queryWith(Conn& conn, std::string_view sql,
                                     const std::vector<SQLArg>& args);

}  // namespace store
}  // namespace tvn
