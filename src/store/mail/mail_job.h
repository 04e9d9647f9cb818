#pragma once
// One mail-queue entry as the store hands it out and the mail log writes it.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "json/record.h"

namespace tvn {

struct MailJob {
  std::int64_t id = 0;
  std::string report_id;  // "" for a "known_done" mail
  std::int64_t project_id = 0;
  std::string project_name;  // "" when the project row is gone
  std::string kind;          // "done", "reply" or "known_done"
  std::int64_t affected_id = 0;
  std::int64_t ticket_id = 0;  // the ticket of the "Affects me too" entry
  std::int64_t note_id = 0;
  std::string to;
  std::string lang;
  std::string status;  // "pending", "sent", "failed" or "skipped"
  std::int64_t attempts = 0;
  std::int64_t next_at = 0;
  std::string last_error;
  std::int64_t created_at = 0;
  std::int64_t sent_at = 0;
};
BOOST_DESCRIBE_STRUCT(MailJob, (),
                      (id, report_id, project_id, project_name, kind, affected_id, ticket_id,
                       note_id, to, lang, status, attempts, next_at, last_error, created_at,
                       sent_at))
TVN_JSON_OMIT_EMPTY(MailJob, affected_id, ticket_id, note_id, last_error, sent_at)

}  // namespace tvn
