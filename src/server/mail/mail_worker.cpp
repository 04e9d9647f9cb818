// The mail worker: takes the due mails, skips those no longer wanted, writes
// each in its recipient's language, delivers it and records the outcome.
#include <fmt/format.h>

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "base/log.h"
#include "server/mail/codes.h"
#include "server/mail/mail_api.h"
#include "server/mail/mail_texts.h"
#include "smtp/address.h"
#include "smtp/client.h"
#include "smtp/codes.h"
#include "store/mail/mail_queue.h"

namespace tvn {
namespace {

constexpr std::int64_t kBatch = 20;
// Indexed by the attempts a job already counts: 0 picks 60, 4 picks 10800, and from 5 on
// mailRetryDelay gives up.
constexpr std::int64_t kRetryDelays[] = {60, 300, 900, 3600, 10800};

// "2026-11-10 14:03 UTC"
std::string utcMinute(std::int64_t unixSeconds) {
  // gmtime_r fills the local tm instead of a shared static buffer, so other threads can't
  // overwrite it. tm_year counts from 1900 and tm_mon from 0, which is why both are shifted below.
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min);
}

}  // namespace

// A result of -1 means no further try. An error that carries a code gets it at once, whatever the
// count; other errors get it when the table is used up. A negative count is read as 0, so the
// index stays within the table.
std::int64_t mailRetryDelay(const apierr::Error& err, std::int64_t attempts) {
  if (err.coded() || attempts >= static_cast<std::int64_t>(std::size(kRetryDelays))) return -1;
  return kRetryDelays[attempts < 0 ? 0 : attempts];
}

// The language comes from the report, not from the job. The link is made before any text, so
// without a public address no mail is composed at all. Each error returned here takes the same
// path in ProcessMail as a failed delivery.
Result<smtp::Message> MailApi::composeTesterMail(const MailJob& job) {
  auto report = store_.GetReport(job.report_id);
  if (!report) return Fail(errs::mailReportGone);
  const MailTexts& t = mailTextsFor(report->lang);
  std::string link = TRY(unsubscribeURL(report->id));
  const std::string& project = report->project_name;
  std::string body = greeting(t.Hello, "") + "\n\n";
  if (job.kind == kMailReply) {
    body += fillText(t.ReplyIntro, project) + "\n\n";
    // The job names its note by id, and the note must also be of kind "reply" with some text. The
    // pointer refers into the notes list, which has to stay alive until the text has been copied
    // into the body.
    auto notes = store_.ListNotes(job.report_id);
    if (!notes) return Fail(errs::mailReplyGone);
    const Note* reply = nullptr;
    for (const Note& n : *notes)
      if (n.id == job.note_id && n.kind == "reply") reply = &n;
    if (!reply || reply->text.empty()) return Fail(errs::mailReplyGone);
    // Indents each line of the reply by two spaces: "a\nb" becomes "  a\n  b\n". On the last line
    // end is npos, and substr cuts the oversized count to what is left, so that line is added
    // before the loop ends.
    for (std::size_t start = 0;;) {
      const auto end = reply->text.find('\n', start);
      body += "  " + reply->text.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    body += "\n";
  } else {
    body += fillText(t.DoneIntro, project) + "\n\n";
  }
  body += std::string(t.YourReport) + " " + utcMinute(report->created_at) + "\n";
  body += "\n" + std::string(t.SeeWidget) + "\n";
  body += "\n-- \n" + std::string(t.Footer) + "\n" + link + "\n";
  // The link is already part of the body here, so the string itself can be moved into the
  // unsubscribe field.
  return smtp::Message{
      .to = job.to,
      .subject = fillText(job.kind == kMailReply ? t.ReplySubject : t.DoneSubject, project),
      .body = std::move(body),
      .unsubscribe = std::move(link)};
}

// Works from the entry ProcessMail has already fetched, so only making the link can fail here.
// KnownIntro takes the title as its first argument and the project name as its second.
Result<smtp::Message> MailApi::composeKnownMail(const MailJob& job, const AffectedMail& entry) {
  const MailTexts& t = mailTextsFor(entry.lang);
  std::string link = TRY(unsubscribeKnownURL(entry.id));
  std::string body = greeting(t.Hello, "") + "\n\n";
  body += fillText(t.KnownIntro, entry.title, entry.project_name) + "\n\n";
  body += std::string(t.SeeWidget) + "\n";
  body += "\n-- \n" + std::string(t.KnownFooter) + "\n" + link + "\n";
  return smtp::Message{.to = job.to,
                       .subject = fillText(t.KnownSubject, entry.project_name),
                       .body = std::move(body),
                       .unsubscribe = std::move(link)};
}

// When sendMailFn is set it replaces the whole SMTP path, including the checks of settings and
// addresses in sendMail.
Result<void> MailApi::deliver(std::stop_token stop, const smtp::Message& m) {
  if (sendMailFn) return sendMailFn(std::move(stop), m);
  return sendMail(std::move(stop), m);
}

Result<void> MailApi::sendMail(std::stop_token stop, const smtp::Message& m) {
  // The settings are read before the network is touched; no database
  // connection is held while the conversation runs.
  const MailSettings s = TRY(mailConfig());
  if (!s.configured()) return Fail(smtp::notConfigured());
  const auto to = smtp::parseAddress(m.to);
  if (!to) return Fail(smtp::addressInvalid(m.to));
  const auto from = smtp::parseAddress(s.from);
  if (!from) return Fail(smtp::senderInvalid(s.from));
  // The message is built with the sender as configured, while the envelope below takes only the
  // parsed addr of both sides. An empty result stands for a failed random source and must not be
  // sent.
  const std::string data = smtp::buildMail(s.from, m, core_.now());
  if (data.empty()) return Fail(apierr::Internal("random source failed"));
  return smtp::send(smtp::Server{s.host, s.port, s.user, s.password},
                    smtp::Envelope{from->addr, to->addr}, data, std::move(stop));
}

// Returns how many mails were delivered, not how many were handled. A job ends in one of three
// records: MailDone with true when it is skipped, MailDone with false when it is delivered, or
// MailFailed with the delay for the next try.
std::int64_t MailApi::ProcessMail(std::stop_token stop) {
  auto due = store_.DueMails(kBatch);
  if (!due) {
    log::printf("mail: {}", due.error().text());
    return 0;
  }
  std::int64_t sent = 0;
  for (const MailJob& job : *due) {
    Result<smtp::Message> message;
    // An affected_id of 1 or more marks a mail about a known entry; anything lower is a mail about
    // a report. Both branches ask MailStillDue just before composing, because the batch was read
    // before the earlier mails in it were sent.
    if (job.affected_id < 1) {
      auto out = store_.MailOptedOut(job.report_id);
      if (!out || *out || !store_.MailStillDue(job)) {
        (void)store_.MailDone(job.id, true);
        continue;
      }
      message = composeTesterMail(job);
    } else {
      auto entry = getAffectedMail(store_, job.affected_id);
      if (!entry || entry->opted_out || !store_.MailStillDue(job)) {
        (void)store_.MailDone(job.id, true);
        continue;
      }
      message = composeKnownMail(job, *entry);
    }
    // A mail that could not be composed passes its error on as if delivery had failed, so both
    // cases share the log line and the retry rule below.
    Result<void> delivered = message ? deliver(stop, *message) : Fail(message.error());
    if (delivered) {
      (void)store_.MailDone(job.id, false);
      ++sent;
      continue;
    }
    const std::int64_t delay = mailRetryDelay(delivered.error(), job.attempts);
    log::printf("mail {}: {}", job.id, delivered.error().text());
    (void)store_.MailFailed(job.id, smtp::mailErrorCategory(delivered.error()).msg, delay);
  }
  return sent;
}

// The first pass runs at once, since next starts at the current time and the wait comes after the
// pass.
void MailApi::RunMail(std::stop_token stop, std::chrono::steady_clock::duration tick) {
  std::mutex mu;
  std::condition_variable_any wake;  // only the stop request wakes it early
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    // A pass that throws is logged and the worker goes on at the next tick.
    log::guarded("mail: pass threw", [&] { (void)ProcessMail(stop); });
    // Ticks that fell due during a long pass count as one.
    next += tick;
    // With a tick of 30 s and a pass of 100 s, next would lie 70 s in the past; it is moved to
    // now, so one pass follows directly and later ticks count from there.
    if (const auto now = std::chrono::steady_clock::now(); next < now) next = now;
    std::unique_lock lock(mu);
    // The predicate is constantly false, so a spurious wake-up does not end the wait; only the
    // time or a stop request does. The mutex guards no data and is there because the wait needs a
    // lock.
    wake.wait_until(lock, stop, next, [] { return false; });
  }
}

}  // namespace tvn
