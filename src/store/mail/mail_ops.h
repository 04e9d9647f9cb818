#pragma once
// The mail queue and its delivery log, opt-outs, and team replies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/actor.h"
#include "store/core.h"
#include "store/mail/mail_job.h"

namespace tvn {

class MailOps : public virtual StoreCore {
 public:
  // Pending entries due by now, earliest first, at most n.
  [[nodiscard]] Result<std::vector<MailJob>> DueMails(std::int64_t n);
  // Every entry, newest first, at most n; [] when there are none.
  [[nodiscard]] Result<std::vector<MailJob>> MailLog(std::int64_t n);
  // errs::notFound when absent.
  [[nodiscard]] Result<MailJob> GetMail(std::int64_t id);

  // Outcome of one attempt: sent (or skipped when skipped is true).
  [[nodiscard]] Result<void> MailDone(std::int64_t id, bool skipped);
  // A failed attempt: retried after delaySeconds, or given up when it is negative.
  // The text is kept to its first 500 bytes.
  [[nodiscard]] Result<void> MailFailed(std::int64_t id, std::string_view text,
                                        std::int64_t delaySeconds);
  // Puts a failed or skipped entry back to pending; errs::notFound otherwise.
  [[nodiscard]] Result<void> RetryMail(std::int64_t id);
  // Removes mail-log entries no longer pending and older than maxAgeSeconds.
  [[nodiscard]] Result<void> PurgeMailLog(std::int64_t maxAgeSeconds);

  // Whether the reason for the mail still holds; any doubt reads false.
  [[nodiscard]] bool MailStillDue(const MailJob& job);
  // The report's flag or its address (ASCII-folded) among the project's
  // opt-outs; errs::notFound when the report is gone.
  [[nodiscard]] Result<bool> MailOptedOut(std::string_view reportID);
  // Sets the report's opt-out flag; with all, also opts its address out of
  // every mail of the project.
  [[nodiscard]] Result<void> OptOutReport(std::string_view reportID, bool all);

  // Stores a team reply to the report's tester as a "reply" note, stamps the
  // report and queues the reply mail, in one transaction. The new note's id;
  // errs::notFound when the report is gone.
  [[nodiscard]] Result<std::int64_t> AddReply(std::string_view reportID, std::string_view text,
                                              const Actor& by);

 protected:
  MailOps() = default;
};

}  // namespace tvn
