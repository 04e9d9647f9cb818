#pragma once
// SMTP peers on loopback for the delivery tests, run by smtp_peer.py: a real
// aiosmtpd server (STARTTLS, implicit TLS or plain, PLAIN login) under a test
// certificate authority, or a scripted server for the failure stages.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvn::testing {

struct ReceivedMail {
  std::string data;  // as sent after DATA, dot-unstuffed
  std::string from;
  std::vector<std::string> to;
  std::string login;  // "" without login
  bool tls = false;
};

class SmtpPeer {
 public:
  // A real server: mode "starttls", "implicit" or "plain".
  static SmtpPeer real(const std::string& mode, const std::string& user = "tester",
                       const std::string& password = "secret pass", int port = 0);
  // A scripted one: "nostarttls", "tls454", "auth535", "rcpt550", "silent", "quitdrop".
  static SmtpPeer scripted(const std::string& script);
  // The test certificate authority (made once per process) as PEM.
  static std::string caPEM();

  bool started() const { return port_ != 0; }
  SmtpPeer(SmtpPeer&& other) noexcept;
  SmtpPeer& operator=(SmtpPeer&&) = delete;
  ~SmtpPeer();

  std::uint16_t port() const { return port_; }
  // The mails received so far, in order; waits up to a few seconds for count.
  std::vector<ReceivedMail> mails(std::size_t count = 0) const;
  // The command lines a scripted peer read.
  std::string commands() const;

 private:
  SmtpPeer() = default;
  // Throws when the peer does not come up, unless allowFailure.
  void start(const std::vector<std::string>& args, bool allowFailure = false);

  std::filesystem::path out_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tvn::testing
