#pragma once
// The report record that intake creates and every later area reads.
#include <cstdint>
#include <optional>
#include <string>

namespace tvn {

// The site's signed-in user as the widget reported it and intake kept it.
struct Identity {
  std::string id;
  std::string name;
  std::string email;
};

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
  std::string context;      // raw JSON text; empty when not read
  std::string annotations;  // raw JSON text; empty when there are none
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

}  // namespace tvn
