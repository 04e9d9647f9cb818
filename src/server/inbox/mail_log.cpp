// The delivery log of the mail queue and re-queueing a failed or skipped mail.
#include "server/core/respond.h"
#include "server/inbox/inbox_api.h"

namespace tvn {
using namespace server;

namespace {
constexpr std::int64_t kMailLogMax = 200;
}  // namespace

void InboxApi::mailLog(http::Response& w, const http::Request&) {
  auto log = store_.MailLog(kMailLogMax);
  if (!log) return storeErr(w, log.error());
  writeJSON(w, 200, *log);
}

void InboxApi::retryMail(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  if (auto ok = store_.RetryMail(*id); !ok) return storeErr(w, ok.error());
  auto job = store_.GetMail(*id);
  if (!job) return storeErr(w, job.error());
  writeJSON(w, 200, *job);
}

}  // namespace tvn
