// Delivery to real peers on loopback: aiosmtpd with STARTTLS, implicit TLS and
// PLAIN login under a test CA, and scripted servers for each failure stage.
#include "smtp/client.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <thread>

#include "smtp/codes.h"
#include "smtp/message.h"
#include "support/smtp_peer.h"

namespace tvn::smtp {
namespace {

using testing::SmtpPeer;
using namespace std::chrono_literals;

// These addresses go into the SMTP dialogue; the headers inside the message are built separately
// in sample().
const Envelope kEnvelope{"sender@example.com", "tester@example.org"};

// The stamp is fixed, so repeated calls give identical bytes and a test can compare what arrived
// with a fresh sample(). The body holds a line starting with a dot, which SMTP must stuff, and a
// line ending in a blank.
std::string sample() {
  return buildMail("Talvenor <sender@example.com>",
                   Message{.to = "tester@example.org",
                           .subject = "Grüße aus dem Test",
                           .body = "Hallo,\n\n.leading dot\n-- \nlink\n",
                           .unsubscribe = "https://x.example/u"},
                   Stamp{1794315785, 0, "0123456789abcdef01234567"});
}

// The trusted CA is process-wide state that outlives a test. TearDown clears it again, or later
// tests would accept the test certificate without asking for it.
class TrustedCA : public ::testing::Test {
 protected:
  void SetUp() override { trustForTests(SmtpPeer::caPEM()); }
  void TearDown() override { trustForTests(""); }
};

TEST_F(TrustedCA, StartTLSWithLoginDeliversTheMessageAsBuilt) {
  SmtpPeer peer = SmtpPeer::real("starttls");
  // One peer takes both deliveries; the certificate covers the address as well as the name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto sent = send(Server{host, peer.port(), "tester", "secret pass"}, kEnvelope, sample());
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
  }
  auto mails = peer.mails(2);
  ASSERT_EQ(mails.size(), 2u);
  for (const auto& m : mails) {
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.login, "tester");
    EXPECT_EQ(m.from, "sender@example.com");
    EXPECT_EQ(m.to, std::vector<std::string>{"tester@example.org"});
    EXPECT_EQ(m.data, sample());  // dot-stuffing undone by the peer
  }
}

// No flag asks for implicit TLS: the port number 465 alone selects it, so the peer has to listen
// on that very port. Binding a port below 1024 often needs extra rights, hence the skip.
TEST_F(TrustedCA, ImplicitTLSOnPort465) {
  SmtpPeer peer = SmtpPeer::real("implicit", "tester", "secret pass", 465);
  if (!peer.started()) GTEST_SKIP() << "port 465 is not available here";
  auto sent = send(Server{"127.0.0.1", 465, "tester", "secret pass"}, kEnvelope, sample());
  ASSERT_TRUE(sent.has_value()) << sent.error().text();
  auto mails = peer.mails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].tls);
}

TEST_F(TrustedCA, WrongPasswordIsALoginFailure) {
  SmtpPeer peer = SmtpPeer::real("starttls");
  auto sent = send(Server{"127.0.0.1", peer.port(), "tester", "wrong"}, kEnvelope, sample());
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().text().starts_with("login: 535")) << sent.error().text();
  EXPECT_EQ(mailErrorCategory(sent.error()).code, "mail.authFailed");
  // The password is a word the error could reveal by accident; it must not show up in text that
  // may be logged or displayed.
  EXPECT_EQ(sent.error().text().find("wrong"), std::string::npos);
  EXPECT_TRUE(peer.mails().empty());
}

// Runs outside the fixture and clears the test CA itself, so the outcome does not hang on which
// tests ran before. The handshake must fail, and no mail may arrive.
TEST(SmtpTrust, OnlyTheSystemStoreByDefault) {
  SmtpPeer peer = SmtpPeer::real("starttls");
  trustForTests("");
  auto sent = send(Server{"127.0.0.1", peer.port(), "tester", "secret pass"}, kEnvelope, sample());
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().text().starts_with("STARTTLS: ")) << sent.error().text();
  EXPECT_EQ(mailErrorCategory(sent.error()).code, "mail.tlsFailed");
  EXPECT_TRUE(peer.mails().empty());
}

// A name for this machine that is not a loopback host by its text.
std::string ownHostName() {
  // One byte is held back from gethostname and the buffer starts zeroed, so a name that is cut off
  // still ends in a NUL.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  addrinfo* res = nullptr;
  // The lookup only proves that the name resolves; the addresses are thrown away. Callers skip
  // their remote part when they get an empty name.
  if (::getaddrinfo(name, nullptr, nullptr, &res) != 0) return "";
  ::freeaddrinfo(res);
  std::string n(name);
  return loopbackHost(n) ? "" : n;
}

// The CA is trusted and the peer is reachable under the second name, which leaves the name in the
// certificate as the reason for the failure.
TEST_F(TrustedCA, CertificateMustNameTheHost) {
  // The certificate names 127.0.0.1, ::1 and localhost only.
  const std::string other = ownHostName();
  if (other.empty()) GTEST_SKIP() << "no second name for this machine";
  SmtpPeer peer = SmtpPeer::real("starttls");
  auto sent = send(Server{other, peer.port(), "tester", "secret pass"}, kEnvelope, sample());
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().text().starts_with("STARTTLS: ")) << sent.error().text();
  EXPECT_TRUE(peer.mails().empty());
}

// Each script fails at one stage, and the error text must begin with that stage, since
// mailErrorCategory derives its code from the beginning. The rcpt550 case has an empty user, so no
// login takes place before the recipient is refused. DATA must not be sent after any of these
// failures.
TEST(SmtpStages, ScriptedFailures) {
  struct Case {
    const char* script;
    std::string host;
    const char* user;
    const char* prefix;
    const char* code;
  };
  const Case cases[] = {
      {"tls454", "127.0.0.1", "tester", "STARTTLS: 454", "mail.tlsFailed"},
      {"auth535", "127.0.0.1", "tester", "login: 535", "mail.authFailed"},
      {"rcpt550", "127.0.0.1", "", "RCPT TO tester@example.org: 550", "mail.rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    SmtpPeer peer = SmtpPeer::scripted(c.script);
    auto sent = send(Server{c.host, peer.port(), c.user, "pw"}, kEnvelope, sample());
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().text().starts_with(c.prefix)) << sent.error().text();
    EXPECT_EQ(mailErrorCategory(sent.error()).code, c.code);
    EXPECT_EQ(peer.commands().find("DATA"), std::string::npos);
  }
}

TEST(SmtpStages, NoStartTLSRefusedForARemoteNameButLoopbackGoesPlain) {
  SmtpPeer peer = SmtpPeer::scripted("nostarttls");
  const std::string remote = ownHostName();
  if (!remote.empty()) {
    auto refused = send(Server{remote, peer.port(), "tester", "pw"}, kEnvelope, sample());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "mail.noStartTLS");
    // The refusal has to come before AUTH, otherwise the password would already have crossed the
    // network unencrypted.
    EXPECT_EQ(peer.commands().find("AUTH"), std::string::npos) << "no login before the refusal";
    EXPECT_EQ(peer.commands().find("MAIL"), std::string::npos);
  }
  // Without a login, loopback is recognised in any letter case and the message goes out
  // unencrypted.
  for (const char* host : {"127.0.0.1", "LOCALHOST"}) {
    SCOPED_TRACE(host);
    auto sent = send(Server{host, peer.port(), "", ""}, kEnvelope, sample());
    EXPECT_TRUE(sent.has_value()) << sent.error().text();
  }
  // The password goes out in the clear only to a host written exactly as one
  // of this machine's names.
  auto upper = send(Server{"LOCALHOST", peer.port(), "tester", "pw"}, kEnvelope, sample());
  ASSERT_FALSE(upper.has_value());
  EXPECT_TRUE(upper.error().text().starts_with("login: ")) << upper.error().text();
  auto exact = send(Server{"127.0.0.1", peer.port(), "tester", "pw"}, kEnvelope, sample());
  EXPECT_TRUE(exact.has_value()) << exact.error().text();
  // Three mails: two from the loop and the one with the exact address. The upper-case login failed
  // before sending anything.
  EXPECT_EQ(peer.mails(3).size(), 3u);
}

TEST(SmtpStages, SilentServerAndClosedPortAreConnectFailures) {
  SmtpPeer silent = SmtpPeer::scripted("silent");
  const auto start = std::chrono::steady_clock::now();
  // The limit is one second; the ten-second bound below leaves slack for a slow machine and still
  // catches a wait that ignores the limit.
  auto sent = send(Server{"127.0.0.1", silent.port(), "", ""}, kEnvelope, sample(), {}, 1s);
  ASSERT_FALSE(sent.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(sent.error().text(),
            "SMTP 127.0.0.1:" + std::to_string(silent.port()) + ": i/o timeout");
  EXPECT_EQ(mailErrorCategory(sent.error()).code, "mail.connectFailed");

  // Nothing is expected to listen on port 1, so the connection fails at once. The system's reason
  // varies, hence the check of the prefix alone.
  auto refused = send(Server{"127.0.0.1", 1, "", ""}, kEnvelope, sample());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("SMTP 127.0.0.1:1: ")) << refused.error().text();
}

TEST(SmtpStages, StopRequestEndsTheWait) {
  SmtpPeer silent = SmtpPeer::scripted("silent");
  std::stop_source stop;
  // Declared after stop, so it is joined before the stop source it refers to is destroyed. The
  // request comes after 200 ms against a 30 s limit, and the ending ": stopped" tells it apart
  // from a timeout.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto sent =
      send(Server{"127.0.0.1", silent.port(), "", ""}, kEnvelope, sample(), stop.get_token(), 30s);
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().text().ends_with(": stopped")) << sent.error().text();
}

// Once the server has accepted the data, the mail is delivered. Reporting an error for a failed
// QUIT would invite a second delivery of the same message.
TEST(SmtpStages, AcceptedMessageCountsAsSentWhenQuitFails) {
  SmtpPeer peer = SmtpPeer::scripted("quitdrop");
  auto sent = send(Server{"127.0.0.1", peer.port(), "", ""}, kEnvelope, sample());
  EXPECT_TRUE(sent.has_value()) << sent.error().text();
  auto mails = peer.mails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].data, sample());
}

}  // namespace
}  // namespace tvn::smtp
