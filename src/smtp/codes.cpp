/*
 * Builds the coded mail errors and sorts the plain failures of an SMTP conversation into them.
 * mailErrorCategory goes by how the text begins, so its prefixes and the stages set in client.cpp
 * must change together.
 */
#include "smtp/codes.h"

#include <string>

#include "base/quote.h"

namespace tvn::smtp {

apierr::Error notConfigured() {
  return apierr::New("mail.notConfigured", "no email delivery set up (Settings → Email)");
}
apierr::Error addressInvalid(std::string_view address) {
  // The message shows the address quoted, while the parameter carries it unchanged.
  return apierr::New("mail.addressInvalid", "invalid address " + quoteGo(address),
                     {{"address", std::string(address)}});
}
apierr::Error senderInvalid(std::string_view address) {
  return apierr::New("mail.senderInvalid", "sender " + quoteGo(address) + " is invalid",
                     {{"address", std::string(address)}});
}
apierr::Error noStartTLS() {
  return apierr::New("mail.noStartTLS",
                     "the SMTP server does not offer STARTTLS – mails are not sent unencrypted");
}
apierr::Error tlsFailed() {
  return apierr::New("mail.tlsFailed", "TLS with the SMTP server failed");
}
apierr::Error authFailed() {
  return apierr::New("mail.authFailed", "the SMTP server rejected the login");
}
apierr::Error rejected() {
  return apierr::New("mail.rejected", "the SMTP server rejected sender or recipient");
}
apierr::Error connectFailed() {
  return apierr::New(
      "mail.connectFailed",
      "could not talk to the SMTP server (address, port, firewall – details in the server log)");
}
apierr::Error sendFailed() {
  return apierr::New("mail.sendFailed", "sending failed – details in the server log");
}

// The result has a fixed text, without the server's reply; a caller who needs the detail has to
// keep or log err.
apierr::Error mailErrorCategory(const apierr::Error& err) {
  // noStartTLS, for one, already has its code and must not be sorted by its text.
  if (err.coded()) return err;
  const std::string& t = err.text();
  if (t.starts_with("STARTTLS")) return tlsFailed();
  if (t.starts_with("login")) return authFailed();
  if (t.starts_with("MAIL FROM") || t.starts_with("RCPT TO")) return rejected();
  // "SMTP localhost:587: i/o timeout" becomes mail.connectFailed.
  if (t.starts_with("SMTP ")) return connectFailed();
  return sendFailed();
}

}  // namespace tvn::smtp
