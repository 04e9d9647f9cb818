#pragma once
// The report record that intake creates and every later area reads.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace tvn {

// JSON text stored as it is and written into documents unchanged (the
// context and markings of a report, already cleaned and re-encoded by intake).
struct RawJSON {
  std::string text;
  bool empty() const { return text.empty(); }
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};
// Found by the JSON writer through argument-dependent lookup; empty as null.
inline void appendValue(std::string& out, const RawJSON& raw) {
  out += raw.text.empty() ? std::string_view("null") : std::string_view(raw.text);
}

// The site's signed-in user as the widget reported it and intake kept it.
struct Identity {
  std::string id;
  std::string name;
  std::string email;
};
BOOST_DESCRIBE_STRUCT(Identity, (), (id, name, email))
TVN_JSON_OMIT_EMPTY(Identity, id, name, email)

// One row of `reports`, plus the values joined or computed on reading.
// Field names are the JSON member names.
struct Report {
  std::string id;
  std::int64_t project_id = 0;
  std::string kind;
  std::string status;
  std::string name;
  std::string email;
  std::string comment;
  std::string page_url;
  std::string page_title;
  std::string user_agent;
  std::int64_t viewport_width = 0;
  std::int64_t viewport_height = 0;
  std::int64_t screen_width = 0;
  std::int64_t screen_height = 0;
  double pixel_ratio = 1;
  std::string language;
  std::string timezone;
  std::string release;
  Identity identify;
  std::string screenshot;
  std::string replay;
  std::int64_t replay_start = 0;
  std::int64_t replay_end = 0;
  std::int64_t replay_size = 0;
  RawJSON context;      // empty when not read
  RawJSON annotations;  // empty when there are none
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string project_name;
  std::optional<std::int64_t> ticket_id;
  std::string ticket_title;
  std::string ticket_column;
  std::int64_t error_count = 0;
  std::int64_t failed_requests = 0;
  std::int64_t console_errors = 0;
  std::string tester_ref;  // never written to JSON
  bool tester_linked = false;
  std::string tester_status;
  std::int64_t tester_updated_at = 0;
  std::string lang;
  bool mail_optout = false;
  std::optional<std::int64_t> task_id;
  std::string task_title;
};
// tester_ref is left out on purpose: it never reaches any JSON.
BOOST_DESCRIBE_STRUCT(Report, (),
                      (id, project_id, kind, status, name, email, comment, page_url, page_title,
                       user_agent, viewport_width, viewport_height, screen_width, screen_height,
                       pixel_ratio, language, timezone, release, identify, screenshot, replay,
                       replay_start, replay_end, replay_size, context, annotations, created_at,
                       updated_at, project_name, ticket_id, ticket_title, ticket_column,
                       error_count, failed_requests, console_errors, tester_linked, tester_status,
                       tester_updated_at, lang, mail_optout, task_id, task_title))
TVN_JSON_OMIT_EMPTY(Report, context, annotations, ticket_title, ticket_column, task_title)

}  // namespace tvn
