#pragma once
// Tickets of the Kanban board: the records the ticket operations hand out and
// take in, the board's filter and the two fixed value sets.
#include <array>
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "store/inbox/filter.h"
#include "store/reports/report.h"

namespace tvn {

// The board columns in board order; "done" is the final one.
inline constexpr std::array<std::string_view, 4> kTicketColumns = {"open", "in_progress", "test",
                                                                   "done"};
inline constexpr std::array<std::string_view, 4> kTicketPriorities = {"low", "normal", "high",
                                                                      "critical"};
inline constexpr std::string_view kDoneColumn = "done";

inline constexpr std::size_t kTicketTitleMax = 200;
inline constexpr std::size_t kTicketDescriptionMax = 20000;
inline constexpr std::size_t kTicketListMax = 2000;

// One "Affects me too" entry as the dashboard sees it.
struct Affected {
  std::int64_t id = 0;
  std::string identify_id;
  std::string name;
  std::string email;
  std::string comment;
  std::int64_t created_at = 0;
};
BOOST_DESCRIBE_STRUCT(Affected, (), (id, identify_id, name, email, comment, created_at))
TVN_JSON_OMIT_EMPTY(Affected, identify_id)

struct Ticket {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string project_name;
  std::string title;
  std::string description;
  std::string description_html;  // filled only by the answers that return one ticket
  std::string column;
  std::int64_t position = 0;
  std::string priority;
  std::optional<std::int64_t> assignee_id;
  std::string assignee_name;
  std::string deadline;
  bool overdue = false;
  std::optional<std::int64_t> created_by;
  std::string created_by_name;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t report_count = 0;
  std::string preview_report_id;
  std::optional<std::vector<Report>> reports;  // single-ticket reads only
  bool public_ = false;
  std::string public_title;
  std::string public_description;
  std::vector<std::string> public_paths;
  std::int64_t affected_count = 0;
  std::optional<std::vector<Affected>> affected;  // single-ticket reads only
};
BOOST_DESCRIBE_STRUCT(Ticket, (),
                      (id, project_id, project_name, title, description, description_html, column,
                       position, priority, assignee_id, assignee_name, deadline, overdue,
                       created_by, created_by_name, created_at, updated_at, report_count,
                       preview_report_id, reports, public_, public_title, public_description,
                       public_paths, affected_count, affected))
TVN_JSON_OMIT_EMPTY(Ticket, description_html)

// One entry of a ticket's history: an automatic entry or a comment.
struct TicketEvent {
  std::int64_t id = 0;
  std::int64_t ticket_id = 0;
  std::string kind;
  std::optional<std::int64_t> user_id;
  std::string author;
  std::string text;
  std::string from;
  std::string to;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(TicketEvent, (),
                      (id, ticket_id, kind, user_id, author, text, from, to, created_at,
                       updated_at))
TVN_JSON_OMIT_EMPTY(TicketEvent, text, from, to, updated_at)

// The board list's filter. Values reach the database only as bound arguments.
struct TicketFilter {
  std::int64_t ProjectID = 0;  // above 0: that project only
  std::int64_t Assignee = 0;   // above 0: that account; -1: unassigned; 0: any
  std::string Priority;
  std::string Column;
  bool Overdue = false;
  std::string Query;
  std::string Release;  // "~": a linked report without release
  bool Public = false;

  // The condition over the alias t (tickets); today is "YYYY-MM-DD".
  Condition where(std::string_view today) const;
};

struct TicketBadges {
  std::int64_t mine = 0;
  std::int64_t overdue = 0;
};

// A new ticket.
struct TicketInput {
  std::int64_t ProjectID = 0;
  std::string Title;
  std::string Description;
  std::string Priority;  // "": normal
  std::optional<std::int64_t> AssigneeID;
  std::string Deadline;  // "" or YYYY-MM-DD, blanks around it ignored
  std::string Column;    // "": open
};

// A change of a ticket; an absent member leaves its field as it is.
struct TicketPatch {
  std::optional<std::string> Title;
  std::optional<std::string> Description;
  std::optional<std::string> Priority;
  std::optional<std::string> Deadline;  // "" removes it; blanks around it ignored
  std::optional<std::string> Column;
  bool SetAssignee = false;
  std::optional<std::int64_t> AssigneeID;  // nullopt with SetAssignee: unassign
  // The fields shown to testers.
  std::optional<bool> Public;
  std::optional<std::string> PublicTitle;
  std::optional<std::string> PublicDescription;
  std::optional<std::vector<std::string>> PublicPaths;

  bool touchesPublic() const { return Public || PublicTitle || PublicDescription || PublicPaths; }
};

}  // namespace tvn
