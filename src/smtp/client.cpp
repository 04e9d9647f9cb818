/*
 * Holds one SMTP conversation on the calling thread, from the dial to QUIT. send creates a
 * Session, lets converse take it through the steps and closes it whatever the outcome. Session
 * starts asynchronous Asio operations but blocks in wait until each has ended, so a single
 * deadline and stop token cover them all. Before a step, converse sets the session's stage, which
 * failure puts in front of the error text; mailErrorCategory later sorts errors by that prefix, so
 * its wording is part of the contract.
 */
#include "smtp/client.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/codec.h"
#include "base/ip.h"
#include "smtp/codes.h"
#include "smtp/reply.h"

namespace tvn::smtp {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Bounds the unread input: a server that sends this much without a line end makes the read fail
// instead of growing the buffer further.
constexpr std::size_t kMaxReplyBytes = 65536;

// Guards trustedForTests, which is shared by all sessions of the process.
std::mutex trustMu;
std::string trustedForTests;

std::unexpected<apierr::Error> failure(std::string_view stage, std::string_view what) {
  if (stage.empty()) return Fail(apierr::Internal(std::string(what)));
  return Fail(apierr::Internal(std::string(stage) + ": " + std::string(what)));
}

bool ipLiteral(std::string_view host) { return ip::Addr::parse(host).has_value(); }

// One connection with the whole conversation's deadline: every wait runs the
// I/O context until its operation ends, and closes the socket when the
// deadline passes or a stop is requested, which ends the operation.
class Session {
 public:
  Session(const Server& server, std::stop_token stop, Clock::time_point deadline)
      : server_(server), stop_(std::move(stop)), deadline_(deadline) {}

  std::string stage;  // prefix of the failures of the current step

  Result<void> connect(const std::string& port) {
    // An address needs no resolver (whose lookup thread each new context would start).
    error_code bad;
    const auto addr = asio::ip::make_address(server_.host, bad);
    if (!bad) {
      // stoi cannot throw here: converse builds the port text with to_string.
      const tcp::endpoint ep(addr, static_cast<unsigned short>(std::stoi(port)));
      return wait([&](auto done) { sock_.async_connect(ep, [done](error_code ec) { done(ec); }); });
    }
    tcp::resolver resolver(io_);
    tcp::resolver::results_type endpoints;
    TRY(wait([&](auto done) {
      resolver.async_resolve(server_.host, port, [&, done](error_code ec, auto results) {
        endpoints = std::move(results);
        done(ec);
      });
    }));
    // Tries the resolved endpoints in turn until one accepts, all within the same deadline.
    return wait([&](auto done) {
      asio::async_connect(sock_, endpoints, [done](error_code ec, const auto&) { done(ec); });
    });
  }

  Result<void> handshake() {
    ssl::context ctx(ssl::context::tls_client);
    error_code ec;
    ctx.set_default_verify_paths(ec);
    if (ec) return failure(stage, ec.message());
    {
      std::lock_guard lock(trustMu);
      if (!trustedForTests.empty())
        ctx.add_certificate_authority(asio::buffer(trustedForTests), ec);
    }
    if (ec) return failure(stage, ec.message());
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    ctx.set_verify_mode(ssl::verify_peer);
    // From here on sock_ is moved from and the connection belongs to tls_, which is why close and
    // wait go through lowest. The context may end with this method, as OpenSSL's connection object
    // keeps its own reference to it.
    tls_ = std::make_unique<ssl::stream<tcp::socket>>(std::move(sock_), ctx);
    // verify_peer alone checks just the certificate chain; this callback also ties the certificate
    // to the configured host. It has to be set before the handshake starts.
    tls_->set_verify_callback(ssl::host_name_verification(server_.host));
    // The server name extension is defined for DNS names, not for IP addresses.
    if (!ipLiteral(server_.host))
      SSL_set_tlsext_host_name(tls_->native_handle(), server_.host.c_str());
    return wait([&](auto done) {
      tls_->async_handshake(ssl::stream_base::client, [done](error_code e) { done(e); });
    });
  }

  bool encrypted() const { return tls_ != nullptr; }
  bool buffered() const { return !buf_.empty(); }

  // The view is not copied: its bytes stay valid because wait returns only after the write has
  // ended.
  Result<void> write(std::string_view data) {
    return wait([&](auto done) {
      auto h = [done](error_code ec, std::size_t) { done(ec); };
      if (tls_)
        asio::async_write(*tls_, asio::buffer(data), h);
      else
        asio::async_write(sock_, asio::buffer(data), h);
    });
  }

  // Reads lines until the reader reports a complete reply, which may span several. One read can
  // bring more than one line; what follows the first CRLF stays in buf_ for the next round or the
  // next call.
  Result<Reply> reply() {
    ReplyReader reader;
    for (;;) {
      std::size_t end = buf_.find("\r\n");
      while (end == std::string::npos) {
        TRY(wait([&](auto done) {
          auto h = [done](error_code ec, std::size_t) { done(ec); };
          auto b = asio::dynamic_buffer(buf_, kMaxReplyBytes);
          if (tls_)
            asio::async_read_until(*tls_, b, "\r\n", h);
          else
            asio::async_read_until(sock_, b, "\r\n", h);
        }));
        end = buf_.find("\r\n");
      }
      const std::string line = buf_.substr(0, end);
      buf_.erase(0, end + 2);
      switch (reader.add(line)) {
        case ReplyReader::Step::done:
          return reader.reply();
        case ReplyReader::Step::malformed:
          return failure(stage, "malformed reply");
        case ReplyReader::Step::tooLong:
          return failure(stage, "reply too long");
        case ReplyReader::Step::more:
          break;
      }
    }
  }

  // Sends one command line and reads its reply; a reply whose code is not
  // among ok fails with the reply's text.
  Result<Reply> command(std::string_view line, std::initializer_list<int> ok) {
    TRY(write(std::string(line) + "\r\n"));
    Reply r = TRY(reply());
    if (std::find(ok.begin(), ok.end(), r.code) == ok.end()) return failure(stage, r.text());
    return r;
  }

  void close() {
    error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
  }

 private:
  tcp::socket& lowest() { return tls_ ? tls_->next_layer() : sock_; }

  // Turns one asynchronous operation into a blocking call. Start receives a completion handler
  // that refers to the locals below, so the loop must not be left before that handler has run, not
  // even after the deadline.
  template <class Start>
  Result<void> wait(Start start) {
    bool finished = false;
    error_code result;
    start([&finished, &result](error_code ec) {
      result = ec;
      finished = true;
    });
    bool expired = false;
    // A context that ran out of work counts as stopped, and run_one_for would return at once
    // without running the handler.
    io_.restart();
    while (!finished) {
      const auto now = Clock::now();
      if (!expired && (stop_.stop_requested() || now >= deadline_)) {
        expired = true;
        error_code ignored;
        lowest().close(ignored);
        io_.stop();
        io_.restart();
      }
      // At most 50 ms per turn, so a stop request is noticed soon; at least 1 ms, since the
      // remaining time is negative once the deadline has passed.
      const auto slice = std::clamp<Clock::duration>(deadline_ - now, std::chrono::milliseconds(1),
                                                     std::chrono::milliseconds(50));
      io_.run_one_for(slice);
    }
    // Checked before result, so the caller reads "stopped" or "i/o timeout" and not the error that
    // closing the socket caused.
    if (expired) return failure(stage, stop_.stop_requested() ? "stopped" : "i/o timeout");
    if (result) return failure(stage, result.message());
    return {};
  }

  const Server& server_;
  std::stop_token stop_;
  Clock::time_point deadline_;
  asio::io_context io_;
  tcp::socket sock_{io_};
  std::unique_ptr<ssl::stream<tcp::socket>> tls_;
  std::string buf_;
};

// Compares whole names, letter case included.
bool has(const std::vector<std::string>& exts, std::string_view name) {
  return std::find(exts.begin(), exts.end(), name) != exts.end();
}

// Any EHLO answer other than 250 leads to HELO and an empty list. Without STARTTLS or AUTH in it,
// converse then refuses a host that is not loopback on ports other than 465, and refuses a login.
Result<std::vector<std::string>> hello(Session& s) {
  TRY(s.write("EHLO localhost\r\n"));
  Reply r = TRY(s.reply());
  if (r.code == 250) return extensions(r);
  TRY(s.command("HELO localhost", {250}));
  return std::vector<std::string>{};
}

// An address goes into the command line as it is, so a CR or LF in it would start a second
// command. The explicit length 6 keeps the NUL and what follows it in the set.
bool envelopeSafe(std::string_view addr) {
  return !addr.empty() &&
         addr.find_first_of(std::string_view("\r\n\0<> ", 6)) == std::string_view::npos;
}

// The data with every line that begins with a dot doubled, then the final dot.
std::string dotStuffed(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 64);
  bool lineStart = true;
  for (char c : data) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  // The final dot must stand on its own line: "a\r\n.b" becomes "a\r\n..b\r\n.\r\n".
  if (!out.ends_with("\r\n")) out += "\r\n";
  out += ".\r\n";
  return out;
}

// The PLAIN login sends the password in the clear unless the channel is
// encrypted; only a host that names this machine may do without.
bool plainAllowed(const Session& s, std::string_view host) {
  return s.encrypted() || host == "localhost" || host == "127.0.0.1" || host == "::1";
}

Result<void> converse(Session& s, const Server& server, const Envelope& env,
                      std::string_view data) {
  const int port = server.port == 0 ? 587 : server.port;
  s.stage = "SMTP " + dialAddress(server.host, server.port);
  TRY(s.connect(std::to_string(port)));
  // On 465 TLS comes first and even the greeting is encrypted; on other ports the greeting and the
  // first EHLO are in the clear.
  if (port == 465) TRY(s.handshake());
  const Reply greeting = TRY(s.reply());
  if (greeting.code != 220) return failure(s.stage, greeting.text());
  std::vector<std::string> exts = TRY(hello(s));
  if (port != 465) {
    if (has(exts, "STARTTLS")) {
      s.stage = "STARTTLS";
      TRY(s.command("STARTTLS", {220}));
      // Anything read before the handshake could be injected in the clear.
      if (s.buffered()) return failure(s.stage, "data sent ahead of the handshake");
      TRY(s.handshake());
      // The list from before the handshake was unprotected and may differ, for servers often offer
      // AUTH only under TLS, so it is replaced.
      exts = TRY(hello(s));
    } else if (!loopbackHost(server.host)) {
      return Fail(noStartTLS());
    }
  }
  if (!server.user.empty()) {
    s.stage = "login";
    if (!plainAllowed(s, server.host)) return failure(s.stage, "unencrypted connection");
    if (!has(exts, "AUTH")) return failure(s.stage, "the server does not support AUTH");
    // PLAIN wants NUL, user, NUL, password: user "a" with password "b" is four bytes, sent as
    // "AGEAYg==".
    std::string plain;
    plain += '\0';
    plain += server.user;
    plain += '\0';
    plain += server.password;
    TRY(s.command("AUTH PLAIN " + codec::base64Encode(plain), {235}));
  }
  s.stage = "MAIL FROM";
  if (!envelopeSafe(env.from)) return failure(s.stage, "invalid address");
  TRY(s.command("MAIL FROM:<" + env.from + ">", {250}));
  // Refused before the address enters the stage, so the unusable text does not end up in the
  // error.
  if (!envelopeSafe(env.to)) return failure("RCPT TO", "invalid address");
  s.stage = "RCPT TO " + env.to;
  // 251 also means accepted: the server will forward the mail.
  TRY(s.command("RCPT TO:<" + env.to + ">", {250, 251}));
  // With no stage, failures from here on match no prefix of their own and normally end up as
  // mail.sendFailed.
  s.stage.clear();
  TRY(s.command("DATA", {354}));
  TRY(s.write(dotStuffed(data)));
  const Reply accepted = TRY(s.reply());
  if (accepted.code != 250) return failure("", accepted.text());
  // The server has the message now: a failing QUIT must not make the caller
  // send it a second time.
  (void)s.command("QUIT", {221});
  return {};
}

}  // namespace

// A colon in the host marks it as IPv6: "::1" with port 0 gives "[::1]:587".
std::string dialAddress(std::string_view host, int port) {
  const std::string p = std::to_string(port == 0 ? 587 : port);
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + p;
  return std::string(host) + ":" + p;
}

bool loopbackHost(std::string_view host) {
  if (ascii::equalFold(host, "localhost")) return true;
  auto a = ip::Addr::parse(host);
  return a && a->isLoopback();
}

Result<void> send(const Server& server, const Envelope& envelope, std::string_view data,
                  std::stop_token stop, std::chrono::steady_clock::duration limit) {
  // The limit becomes one point in time for the whole conversation; steps do not get a fresh
  // allowance.
  Session s(server, std::move(stop), Clock::now() + limit);
  auto result = converse(s, server, envelope, data);
  s.close();
  return result;
}

// Takes effect at the next handshake; an empty string withdraws the extra authority.
void trustForTests(std::string caPEM) {
  std::lock_guard lock(trustMu);
  trustedForTests = std::move(caPEM);
}

}  // namespace tvn::smtp
