#pragma once
// The body reader handed to handlers: blocking reads on the worker thread,
// performed as async reads on the connection's own I/O context. A small body
// (JSON) is read ahead by the connection itself and handed out from memory.
// Included by src/http/*.cpp only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/body_reader.h"
#include "http/server_impl.h"

namespace tvn::http {

class ConnBody final : public BodyReader {
 public:
  explicit ConnBody(std::shared_ptr<Conn> c) : conn_(std::move(c)) {}
  ~ConnBody() override;
  ConnBody(const ConnBody&) = delete;
  ConnBody& operator=(const ConnBody&) = delete;

  std::expected<std::size_t, ReadError> read(char* buf, std::size_t n) override;
  void setReadDeadline(Clock::duration perRead) override { perRead_ = perRead; }
  void limit(std::uint64_t max) override { limit_ = max; }
  std::uint64_t consumed() const override { return consumed_; }

  // The handler has had the whole body (the read-ahead may have ended it early).
  bool done() const { return finished_.load() && preOff_ >= pre_.size(); }
  bool failed() const { return broken_ || tooLarge_; }
  // The read-ahead stopped at the server's body budget: the request gets a
  // 503 and the connection closes.
  bool overBudget() const { return overBudget_; }

  // Reads up to max bytes of the body on the connection, before the handler
  // runs, so a slow sender holds no worker. An error is kept for the handler.
  // The memory grows only with the bytes that arrived, so a connection that
  // declares a large body and trickles it holds little.
  awaitable<void> readAhead(std::size_t max);

 private:
  // 0: bytes (0 at the end), 1: the deadline passed, 2: the body broke.
  using Step = std::pair<int, std::size_t>;

  // Reads on the connection once what was read ahead is used up.
  std::expected<std::size_t, ReadError> fromConn(char* buf, std::size_t n);
  std::unexpected<ReadError> fail(int code);
  // One read of the body on the connection's context.
  awaitable<Step> step(char* buf, std::size_t n);

  std::shared_ptr<Conn> conn_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t consumed_ = 0;
  Clock::duration perRead_ = Clock::duration::zero();
  bool broken_ = false;
  bool tooLarge_ = false;
  std::atomic<bool> finished_{false};
  std::string pre_;
  std::size_t preOff_ = 0;
  int preErr_ = 0;
  std::size_t budgeted_ = 0;  // bytes of pre_ taken from the server's body budget
  bool overBudget_ = false;
};

}  // namespace tvn::http
