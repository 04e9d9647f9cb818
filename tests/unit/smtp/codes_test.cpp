/*
 * Checks how a delivery error becomes a code for the user. Errors that already carry a code keep
 * it, and the others are sorted by how their text begins, with mail.sendFailed as the fallback.
 * The last test covers the address to dial and which hosts count as this machine.
 */
#include "smtp/codes.h"

#include <gtest/gtest.h>

#include "smtp/client.h"

namespace tvn::smtp {
namespace {

TEST(MailErrorCategory, ByTheBeginningOfTheText) {
  struct Case {
    const char* text;
    const char* code;
  };
  // Matching is case-sensitive: "smtp lower case" falls through to the fallback.
  const Case cases[] = {
      {"STARTTLS: 454 TLS not available", "mail.tlsFailed"},
      {"login: 535 5.7.8 authentication failed", "mail.authFailed"},
      {"MAIL FROM: 553 sender refused", "mail.rejected"},
      {"RCPT TO a@b.example: 550 no such user", "mail.rejected"},
      {"SMTP 127.0.0.1:25: Connection refused", "mail.connectFailed"},
      {"554 transaction failed", "mail.sendFailed"},
      {"smtp lower case", "mail.sendFailed"},
      {"", "mail.sendFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const apierr::Error got = mailErrorCategory(apierr::Internal(c.text));
    EXPECT_EQ(got.code, c.code);
    EXPECT_TRUE(got.params.empty());
    // An empty string is found in every string, so this check would fail for the empty case.
    if (*c.text) {
      EXPECT_EQ(got.msg.find(c.text), std::string::npos) << "no server details";
    }
  }
}

TEST(MailErrorCategory, CodedErrorsPassUnchangedAlsoWrapped) {
  EXPECT_EQ(mailErrorCategory(noStartTLS()).code, "mail.noStartTLS");
  // The added prefix begins like a connection error, yet the inner code wins.
  const apierr::Error wrapped = apierr::Wrap("SMTP x", addressInvalid("bad\n"));
  const apierr::Error got = mailErrorCategory(wrapped);
  EXPECT_EQ(got.code, "mail.addressInvalid");
  EXPECT_EQ(got.msg, "invalid address \"bad\\n\"");
  EXPECT_EQ(std::get<std::string>(got.params.at("address")), "bad\n");
}

TEST(MailDial, AddressAndLoopbackHosts) {
  // Port 0 means 587, and an IPv6 address gets brackets.
  EXPECT_EQ(dialAddress("::1", 0), "[::1]:587");
  EXPECT_EQ(dialAddress("mail.example", 465), "mail.example:465");
  for (const char* h : {"localhost", "LocalHost", "127.0.0.1", "127.8.9.10", "::1"})
    EXPECT_TRUE(loopbackHost(h)) << h;
  for (const char* h : {"localhost.", "mail.example", "10.0.0.1", "::2", ""})
    EXPECT_FALSE(loopbackHost(h)) << h;
}

}  // namespace
}  // namespace tvn::smtp
