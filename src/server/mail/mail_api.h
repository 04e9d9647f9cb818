#pragma once
// Mail to testers: the SMTP settings and their routes, the delivery log, the
// mail worker that empties the queue, the composition of each mail in the
// recipient's language, and the signed unsubscribe links with their pages.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "server/core/core.h"
#include "smtp/message.h"
#include "store/mail/affected_mail.h"
#include "store/mail/mail_job.h"

namespace tvn {

// The SMTP access of the instance as stored under the setting "smtp".
struct MailSettings {
  std::string host;
  int port = 0;  // 0 means 587
  std::string user;
  std::string password;  // clear, in memory only
  std::string from;
  bool configured() const { return !host.empty() && !from.empty(); }
};

// The delay before the next attempt after a failure of a mail that had
// `attempts` attempts before this one; negative means give up. Coded errors
// (configuration, addresses, vanished reports) are given up at once.
std::int64_t mailRetryDelay(const apierr::Error& err, std::int64_t attempts);

using SendMailFn = std::function<Result<void>(std::stop_token, const smtp::Message&)>;

class MailApi {
 public:
  explicit MailApi(Core& core);
  MailApi(const MailApi&) = delete;
  MailApi& operator=(const MailApi&) = delete;

  // The worker: a pass at once, then one on every tick until stop.
  void RunMail(std::stop_token stop,
               std::chrono::steady_clock::duration tick = std::chrono::seconds(20));
  // One pass over at most 20 due mails; the number sent.
  std::int64_t ProcessMail(std::stop_token stop);

  [[nodiscard]] Result<smtp::Message> composeTesterMail(const MailJob& job);
  [[nodiscard]] Result<smtp::Message> composeKnownMail(const MailJob& job,
                                                       const AffectedMail& entry);

  // Loads the settings; an undecryptable password is logged and left empty.
  [[nodiscard]] Result<MailSettings> mailConfig();
  // sendMailFn when set (tests), else sendMail.
  [[nodiscard]] Result<void> deliver(std::stop_token stop, const smtp::Message& m);
  // One SMTP conversation with the stored settings, at most 30 seconds.
  [[nodiscard]] Result<void> sendMail(std::stop_token stop, const smtp::Message& m);
  SendMailFn sendMailFn;

  [[nodiscard]] Result<std::string> unsubscribeURL(std::string_view reportID);
  [[nodiscard]] Result<std::string> unsubscribeKnownURL(std::int64_t entryID);

 private:
  void routes();
  void getMailSettings(http::Response& w, const http::Request& r);
  void putMailSettings(http::Response& w, const http::Request& r);
  void testMail(http::Response& w, const http::Request& r);
  void useCurrentBase(http::Response& w, const http::Request& r);
  void mailStatus(http::Response& w, const http::Request& r);
  void mailLog(http::Response& w, const http::Request& r);
  void retryMail(http::Response& w, const http::Request& r);
  void unsubscribe(http::Response& w, const http::Request& r);
  void unsubscribeKnown(http::Response& w, const http::Request& r);
  void writeSettings(http::Response& w);

  Core& core_;
  Store& store_;
};

}  // namespace tvn
