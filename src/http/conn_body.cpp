#include "http/conn_body.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>

namespace tvn::http {

// What the read-ahead takes from the connection per step.
constexpr std::size_t kReadAheadChunk = 8192;
// Read-ahead bytes each request holds outside the server's body budget: a
// sign-in or a settings change fits, so the budget spent by large or stalled
// bodies never turns them away.
constexpr std::size_t kUnbudgeted = 16384;

ConnBody::~ConnBody() {
  if (budgeted_ > 0) conn_->server->giveBodyBytes(budgeted_);
}

std::expected<std::size_t, ReadError> ConnBody::read(char* buf, std::size_t n) {
  if (broken_) return std::unexpected(ReadError::broken);
  if (n == 0) return 0;
  if (limit_ && consumed_ >= *limit_) {
    if (done()) return 0;
    // At the limit a chunked body may still have its last chunk unread: one
    // byte more tells a body that ends here from a longer one.
    if (preOff_ >= pre_.size()) {
      char probe = 0;
      auto more = fromConn(&probe, 1);
      if (!more) return std::unexpected(more.error());
      if (*more == 0 && done()) return 0;
    }
    tooLarge_ = true;
    return std::unexpected(ReadError::tooLarge);
  }
  if (limit_) n = std::min<std::uint64_t>(n, *limit_ - consumed_);
  if (preOff_ < pre_.size()) {
    std::size_t k = std::min(n, pre_.size() - preOff_);
    std::memcpy(buf, pre_.data() + preOff_, k);
    preOff_ += k;
    consumed_ += k;
    return k;
  }
  auto got = fromConn(buf, n);
  if (got) consumed_ += *got;
  return got;
}

awaitable<void> ConnBody::readAhead(std::size_t max) {
  std::array<char, kReadAheadChunk> chunk;
  while (pre_.size() < max) {
    const std::size_t want = std::min(chunk.size(), max - pre_.size());
    auto [code, got] = co_await step(chunk.data(), want);
    const std::size_t held = pre_.size() + got;
    if (held > kUnbudgeted + budgeted_) {
      const std::size_t more = held - kUnbudgeted - budgeted_;
      if (!conn_->server->takeBodyBytes(more)) {
        overBudget_ = true;
        break;
      }
      budgeted_ += more;
    }
    pre_.append(chunk.data(), got);
    if (code != 0) {
      preErr_ = code;
      break;
    }
    if (got == 0) break;
  }
}

std::expected<std::size_t, ReadError> ConnBody::fromConn(char* buf, std::size_t n) {
  if (preErr_ != 0) return fail(preErr_);
  auto shared = std::make_shared<std::promise<Step>>();
  auto future = shared->get_future();
  asio::co_spawn(
      conn_->socket.get_executor(),
      [this, buf, n, shared]() -> awaitable<void> { shared->set_value(co_await step(buf, n)); },
      asio::detached);
  // The wait gives up when the server is torn down under a busy handler, so
  // the worker is never stuck on a connection whose context no longer runs.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (conn_->abandoned()) return fail(2);
  auto [code, got] = future.get();
  if (code != 0) return fail(code);
  return got;
}

std::unexpected<ReadError> ConnBody::fail(int code) {
  if (code == 1) return std::unexpected(ReadError::timeout);
  broken_ = true;
  return std::unexpected(ReadError::broken);
}

awaitable<ConnBody::Step> ConnBody::step(char* buf, std::size_t n) {
  Conn& c = *conn_;
  if (c.parser->is_done()) {
    finished_ = true;
    co_return Step{0, 0};
  }
  if (c.sendContinue) {
    c.sendContinue = false;
    static constexpr std::string_view k100 = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, ignored] = co_await asio::async_write(c.socket, asio::buffer(k100), kTuple);
    if (ec) co_return Step{2, 0};
  }
  if (perRead_ != Clock::duration::zero()) c.arm(perRead_);
  if (c.deadlineExpired) co_return Step{1, 0};
  std::size_t got = 0;
  beast::error_code ec;
  auto& body = c.parser->get().body();
  // What is already buffered is parsed in place, without a wake-up per
  // piece: a body sent in one-byte chunks then costs about what a plain
  // one does. The socket is read only when the buffer is used up.
  while (got < n && !c.parser->is_done() && !ec) {
    if (c.buffer.size() > 0) {
      body.data = buf + got;
      body.size = n - got;
      body.more = true;
      const std::size_t before = body.size;
      beast::error_code e;
      const std::size_t used = c.parser->put(c.buffer.data(), e);
      c.buffer.consume(used);
      got += before - c.parser->get().body().size;
      if (e == bh::error::need_buffer) break;  // buf is full
      if (e && e != bh::error::need_more) {
        ec = e;
        break;
      }
      if (used > 0) continue;
    }
    if (got > 0) {
      // Hand over what we have rather than wait, but take what already
      // waits in the socket first: a large read is then one hand-over to
      // the worker instead of one per socket read.
      beast::error_code e;
      const std::size_t ready = c.socket.available(e);
      if (e || ready == 0) break;
      const std::size_t want = std::min(ready, std::max<std::size_t>(n - got, 4096));
      const std::size_t read = c.socket.read_some(c.buffer.prepare(want), e);
      c.buffer.commit(read);
      if (e || read == 0) break;
      continue;
    }
    c.readInFlight = true;
    // Sized by what is wanted, so a connection that only reads ahead a
    // small body never grows its buffer to the size of an upload's reads.
    const std::size_t room = std::clamp<std::size_t>(n - got, 4096, 65536);
    auto [e, read] = co_await c.socket.async_read_some(c.buffer.prepare(room), kTuple);
    c.readInFlight = false;
    c.buffer.commit(read);
    if (e) ec = e;
  }
  bool expired = c.deadlineExpired;
  if (perRead_ != Clock::duration::zero()) c.disarm();
  if (c.parser->is_done()) finished_ = true;
  if (got > 0) co_return Step{0, got};
  if (expired) co_return Step{1, 0};
  if (ec) co_return Step{2, 0};
  co_return Step{0, 0};
}

}  // namespace tvn::http
