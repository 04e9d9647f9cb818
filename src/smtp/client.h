#pragma once
// One SMTP conversation of our own over Asio and OpenSSL: implicit TLS on port
// 465, STARTTLS on any other port (required unless the host is a loopback
// host), PLAIN login, the envelope and the data. The certificate is always
// verified against the configured host. Nothing of the conversation is logged.
//
// A failure's text begins with its stage, which mailErrorCategory reads:
// "SMTP <address>: " (dial and greeting), "STARTTLS: ", "login: ",
// "MAIL FROM: ", "RCPT TO <address>: "; DATA failures carry the server's
// reply alone. A configuration refusal is the coded noStartTLS.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tvn::smtp {

struct Server {
  std::string host;  // name or IP address, without port
  int port = 0;      // 0 means 587
  std::string user;  // "" means no login
  std::string password;
};

struct Envelope {
  std::string from;  // bare addresses
  std::string to;
};

// "host:port", with an IPv6 host in brackets; port 0 gives 587.
std::string dialAddress(std::string_view host, int port);
// "localhost" in any letter case, or an address in 127.0.0.0/8 or ::1.
bool loopbackHost(std::string_view host);

// Delivers data (the message as built by buildMail) within limit; a stop
// request ends the conversation early. The message counts as sent once the
// server accepted the data: a failing QUIT after that is not an error.
[[nodiscard]] Result<void> send(
    const Server& server, const Envelope& envelope, std::string_view data,
    std::stop_token stop = {},
    std::chrono::steady_clock::duration limit = std::chrono::seconds(30));

// Tests only: trusts this PEM certificate authority besides the system store.
// The program never calls it.
void trustForTests(std::string caPEM);

}  // namespace tvn::smtp
