/*
 * Writes requests and parses responses by hand over a blocking IPv4 socket. Received bytes collect
 * in one buffer per connection, which fill() extends and read() consumes, so bytes beyond one
 * response stay available for the next. One deadline covers a whole read, however many pieces
 * arrive. The free function request() wraps this into a single exchange on a connection of its
 * own.
 */
#include "support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tvn::test {

// Names compare without regard to case, and the first match wins when a header is repeated.
std::string RawResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return "";
}

bool RawResponse::has(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return true;
  return false;
}

RawConn::RawConn(const std::string& host, std::uint16_t port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    // The local port is left at 0, so the system picks a free one. On failure fd_ becomes -1,
    // which is what ok() tests.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  int one = 1;
  // Turns off the delay for small segments, so pieces sent one by one go out without waiting for
  // earlier ones to be acknowledged.
  if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConn::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
    // an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConn::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Waits for one batch of bytes and appends it to buf_. False covers timeout, close and socket
// error alike, so callers cannot tell them apart.
bool RawConn::fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char tmp[65536];
  ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<std::size_t>(n));
  return true;
}

std::optional<RawResponse> RawConn::read(bool headOnly, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(deadline)) return std::nullopt;
  RawResponse res;
  std::string head = buf_.substr(0, end);
  buf_.erase(0, end + 4);
  std::size_t lineEnd = head.find("\r\n");
  res.statusLine = head.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code starts at offset 9 and is three digits long, so at least 12
  // characters are needed; a shorter line leaves status 0.
  if (res.statusLine.size() >= 12) res.status = std::stoi(res.statusLine.substr(9, 3));
  std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      res.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
  // These answers have no body even if a Content-Length is present, so waiting for one would run
  // into the deadline.
  if (headOnly || res.status == 204 || res.status == 304 || res.status / 100 == 1) return res;
  if (res.has("Content-Length")) {
    std::size_t len = std::stoul(res.header("Content-Length"));
    while (buf_.size() < len)
      if (!fill(deadline)) return std::nullopt;
    res.body = buf_.substr(0, len);
    buf_.erase(0, len);
  } else if (strcasecmp(res.header("Transfer-Encoding").c_str(), "chunked") == 0) {
    for (;;) {
      std::size_t e;
      while ((e = buf_.find("\r\n")) == std::string::npos)
        if (!fill(deadline)) return std::nullopt;
      // The chunk size is hexadecimal: "1a" means 26 data bytes, and 28 are awaited because a CRLF
      // follows the data. The chunk of size 0 takes its closing CRLF with it and ends the loop.
      std::size_t size = std::stoul(buf_.substr(0, e), nullptr, 16);
      buf_.erase(0, e + 2);
      while (buf_.size() < size + 2)
        if (!fill(deadline)) return std::nullopt;
      res.body += buf_.substr(0, size);
      buf_.erase(0, size + 2);
      if (size == 0) break;
    }
  } else {
    // With neither a length nor chunks, the body runs until the peer closes or the deadline
    // passes.
    while (fill(deadline)) {
    }
    res.body = std::move(buf_);
    buf_.clear();
  }
  return res;
}

// Data that arrives before the close is kept in buf_ for a later read() and does not count as
// closing. A receive error, such as a reset, counts as closed.
bool RawConn::closedByPeer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[4096];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return true;
    buf_.append(tmp, static_cast<std::size_t>(n));
  }
}

std::optional<RawResponse> request(std::uint16_t port, std::string_view method,
                                   std::string_view target, const std::vector<std::string>& headers,
                                   std::string_view body) {
  RawConn c("127.0.0.1", port);
  if (!c.ok()) return std::nullopt;
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  bool hasLength = false;
  for (const auto& h : headers) {
    req += h + "\r\n";
    // A framing header given by the caller suppresses the computed Content-Length, so a test can
    // send its own value, even one that does not fit the body.
    if (strncasecmp(h.c_str(), "content-length:", 15) == 0 ||
        strncasecmp(h.c_str(), "transfer-encoding:", 18) == 0)
      hasLength = true;
  }
  if (!body.empty() && !hasLength) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  req += body;
  if (!c.send(req)) return std::nullopt;
  return c.read(method == "HEAD");
}

}  // namespace tvn::test
