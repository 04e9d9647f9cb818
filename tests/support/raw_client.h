#pragma once
// A tiny blocking HTTP/1.1 client over POSIX sockets for tests: it speaks the
// wire directly, so tests see exactly what the server sends.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvn::test {

struct RawResponse {
  int status = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // first value, "" when absent
  bool has(std::string_view name) const;
};

class RawConn {
 public:
  // from: the local address to connect from (any of 127.0.0.0/8 plays
  // another client on loopback); empty lets the system choose.
  RawConn(const std::string& host, std::uint16_t port, const std::string& from = "");
  ~RawConn();
  bool ok() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Reads one response; headOnly for answers to HEAD. nullopt on close/timeout.
  std::optional<RawResponse> read(bool headOnly = false,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the peer closed the connection (reads EOF) within the timeout.
  bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  void shutdownWrite();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buf_;
};

// One request on a fresh connection: method, target, headers ("Name: value" lines), body.
std::optional<RawResponse> request(std::uint16_t port, std::string_view method,
                                   std::string_view target,
                                   const std::vector<std::string>& headers = {},
                                   std::string_view body = {});

}  // namespace tvn::test
