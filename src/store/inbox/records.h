#pragma once
// What the inbox reads: a page of reports, a report's place in a filtering,
// the entries of a report's time line and the deletion log.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "store/reports/report.h"

namespace tvn {

// Members in sorted order, as the list route writes them.
struct ReportPage {
  std::vector<Report> reports;
  std::int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(ReportPage, (), (reports, total))

struct NeighborIDs {
  std::int64_t index = -1;
  std::string next;
  std::string prev;
  std::int64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(NeighborIDs, (), (index, next, prev, total))

// One entry of a report's time line: a note, a reply or a status change.
struct Note {
  std::int64_t id = 0;
  std::string report_id;
  std::string kind;
  std::optional<std::int64_t> user_id;
  std::string author;
  std::string text;
  std::string from;
  std::string to;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(Note, (),
                      (id, report_id, kind, user_id, author, text, from, to, created_at,
                       updated_at))
TVN_JSON_OMIT_EMPTY(Note, text, from, to, updated_at)

struct Deletion {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string project_name;
  std::int64_t count = 0;
  std::string reason;
  std::string deleted_by;
  std::int64_t deleted_at = 0;
};
BOOST_DESCRIBE_STRUCT(Deletion, (),
                      (id, project_id, project_name, count, reason, deleted_by, deleted_at))

}  // namespace tvn
