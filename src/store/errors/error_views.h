#pragma once
// The read side of error tracking: the group filter with its SQL condition,
// groups as the dashboard and the assistant see them, a group's detail, and
// the records of status changes and ticket links.
#include <array>
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "store/errors/error_records.h"
#include "store/inbox/filter.h"

namespace tvn {

// The statuses an error group can have; compared exactly.
inline constexpr std::array<std::string_view, 3> kErrorStatuses = {"open", "ignored", "resolved"};
// The most groups one status change may name.
inline constexpr std::size_t kErrorBulkMax = 500;

// The filter of the group list; its condition reads the aliases g (error_groups).
struct ErrorFilter {
  std::int64_t ProjectID = 0;  // 0 or less: all projects
  std::string Status;          // "" any; any other text is taken as it is
  std::string Release;         // "" any; "~" groups with occurrences without release
  std::int64_t From = 0;       // last seen at or after, 0 or less: no bound
  std::int64_t To = 0;         // last seen before, 0 or less: no bound
  std::string Query;           // free text over title, culprit and message
  std::string Sort;            // "count", "users", "first"; else by last seen
  std::int64_t Limit = 0;      // outside 1..200: 50
  std::int64_t Offset = 0;     // negative: 0

  Condition where() const;
};

struct ErrorGroup {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string project_name;
  std::string fingerprint;
  std::string kind;
  std::string title;
  std::string culprit;
  std::string message;
  std::string status;
  std::int64_t count = 0;
  std::int64_t users = 0;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
  std::string last_release;
  std::int64_t resolved_at = 0;  // 0 unless resolved
  std::optional<std::int64_t> ticket_id;
  std::string ticket_title;
  std::string ticket_column;
};
BOOST_DESCRIBE_STRUCT(ErrorGroup, (),
                      (id, project_id, project_name, fingerprint, kind, title, culprit, message,
                       status, count, users, first_seen, last_seen, last_release, resolved_at,
                       ticket_id, ticket_title, ticket_column))
TVN_JSON_OMIT_EMPTY(ErrorGroup, resolved_at, ticket_title, ticket_column)

struct ErrorGroupPage {
  std::vector<ErrorGroup> groups;
  std::int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(ErrorGroupPage, (), (groups, total))

// A group's tally in one release.
struct ErrorRelease {
  std::string release;
  std::int64_t count = 0;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
};
BOOST_DESCRIBE_STRUCT(ErrorRelease, (), (release, count, first_seen, last_seen))

// A group's occurrences on one local day.
struct ErrorDay {
  std::string day;
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(ErrorDay, (), (day, count))

struct ErrorHistory {
  std::int64_t id = 0;
  std::string kind;  // "status", "ticket" or "regression"
  std::string author;
  std::string from;
  std::string to;
  std::int64_t created_at = 0;
};
BOOST_DESCRIBE_STRUCT(ErrorHistory, (), (id, kind, author, from, to, created_at))
TVN_JSON_OMIT_EMPTY(ErrorHistory, from, to)

// A group's detail: tallies latest first, days from the first day asked for,
// history oldest first, kept examples newest first and without context.
struct ErrorGroupDetail {
  std::vector<ErrorRelease> releases;
  std::vector<ErrorDay> days;
  std::vector<ErrorHistory> history;
  std::vector<ErrorEvent> events;
};

// A group linked to a ticket.
struct TicketErrorGroup {
  std::int64_t id = 0;
  std::string title;
  std::string status;
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(TicketErrorGroup, (), (id, title, status, count))

// The local calendar date of Unix seconds, "YYYY-MM-DD".
std::string localDate(std::int64_t secs);

}  // namespace tvn
