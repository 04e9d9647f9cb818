// The reference for the HTTP benchmark: a bare Beast server that answers every
// request with the same small JSON body, inline on its I/O threads. It sends the
// same header fields our server sends on /healthz, so that the comparison
// measures the HTTP layer and not the length of the answer.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = beast::http;
using tcp = asio::ip::tcp;

// One loopback acceptor feeds one coroutine per connection, all on a single io_context. main opens
// the acceptor, spawns listen and then lends its own thread to the context beside the pool; listen
// hands each accepted socket to a detached session, which reads and answers in turn until an error
// or a request without keep-alive ends it. The acceptor is passed by reference, so it has to
// outlive listen, while each session owns its socket.
static const char* kPolicy =
    "default-src 'self'; script-src 'self' 'sha256-Y79ABLLKi84dAlovyPxZP2dSI9gaP0JVtT86Kb/t9s4='; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self'; media-src 'self' blob:; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

static asio::awaitable<void> session(tcp::socket socket) {
  // Lives outside the loop because a read may take in bytes of the next pipelined request, which
  // the following round must find here.
  beast::flat_buffer buffer;
  for (;;) {
    bh::request<bh::empty_body> req;
    auto [ec, n] =
        co_await bh::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    bh::response<bh::string_body> res{bh::status::ok, req.version()};
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "strict-origin-when-cross-origin");
    res.set("Cross-Origin-Opener-Policy", "same-origin");
    res.set("Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=(), usb=()");
    res.set("Content-Security-Policy", kPolicy);
    res.set(bh::field::x_frame_options, "DENY");
    res.set(bh::field::content_type, "application/json; charset=utf-8");
    res.set(bh::field::date, "Thu, 17 Dec 2026 00:00:00 GMT");
    res.body() = "{\"ok\":true}\n";
    res.keep_alive(req.keep_alive());
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    res.prepare_payload();
    auto [wec, wn] = co_await bh::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !req.keep_alive()) co_return;
  }
}

static asio::awaitable<void> listen(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) continue;
    socket.set_option(tcp::no_delay(true));
    // No strand is needed: a session awaits one operation at a time, so two threads never use its
    // socket together.
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket)), asio::detached);
  }
}

int main(int argc, char** argv) {
  unsigned short port = argc > 1 ? static_cast<unsigned short>(std::stoi(argv[1])) : 18088;
  unsigned threads = argc > 2 ? static_cast<unsigned>(std::stoi(argv[2])) : 4;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), port});
  asio::co_spawn(io, listen(acceptor), asio::detached);
  std::vector<std::thread> pool;
  // Counts from 1 because main's own run() below is one of the threads: 4 gives 3 here plus main.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  std::printf("listening on %u\n", port);
  std::fflush(stdout);
  io.run();
}
