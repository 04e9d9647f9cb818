/*
 * Runs one GET as a coroutine on a private io_context, blocking the calling thread until the
 * status, an error or the time limit.
 */
#include "http/health_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tvn::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
// Errors come back as the first tuple element instead of being thrown.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::expected<int, std::string> getStatus(const std::string& host, const std::string& port,
                                          const std::string& path,
                                          std::chrono::steady_clock::duration timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  // Stands unless the coroutine overwrites it, so running out of time needs no code of its own.
  std::expected<int, std::string> result = std::unexpected(std::string("timeout"));
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        tcp::resolver resolver(io);
        auto [ec, eps] = co_await resolver.async_resolve(host, port, kTuple);
        if (ec) {
          result = std::unexpected(ec.message());
          co_return;
        }
        auto [ec2, ep] = co_await stream.async_connect(eps, kTuple);
        if (ec2) {
          result = std::unexpected(ec2.message());
          co_return;
        }
        // An IPv6 literal needs brackets before the port: "::1" and "8080" give "[::1]:8080".
        std::string hostHeader = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        bh::request<bh::empty_body> req{bh::verb::get, path, 11};
        req.set(bh::field::host, hostHeader + ":" + port);
        req.set(bh::field::connection, "close");
        auto [ec3, n3] = co_await bh::async_write(stream, req, kTuple);
        if (ec3) {
          result = std::unexpected(ec3.message());
          co_return;
        }
        beast::flat_buffer buf;
        bh::response_parser<bh::empty_body> parser;
        // Only the status matters, so the parser is told to expect no body.
        parser.skip(true);
        auto [ec4, n4] = co_await bh::async_read_header(stream, buf, parser, kTuple);
        if (ec4) {
          result = std::unexpected(ec4.message());
          co_return;
        }
        result = parser.get().result_int();
      },
      asio::detached);
  // Returns early once the coroutine ends; otherwise the limit covers resolving, connecting,
  // writing and reading together.
  io.run_for(timeout);
  return result;
}

}  // namespace tvn::http
