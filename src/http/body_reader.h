#pragma once
// A request body read by the handler on its worker thread. Reads block the
// worker, never an I/O thread; each read can carry its own deadline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace tvn::http {

enum class ReadError {
  timeout,   // the read deadline passed before any byte arrived
  tooLarge,  // the body goes past the limit set with limit()
  broken,    // the peer closed or sent a malformed body
};

class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads at most n bytes; 0 means the body has ended.
  virtual std::expected<std::size_t, ReadError> read(char* buf, std::size_t n) = 0;
  // Deadline for each following read, counted from the start of that read;
  // replaces the connection's whole-request deadline. zero() clears it.
  virtual void setReadDeadline(std::chrono::steady_clock::duration perRead) = 0;
  // Reading past max bytes fails with tooLarge; the connection then closes after the answer.
  virtual void limit(std::uint64_t max) = 0;
  // Bytes delivered so far.
  virtual std::uint64_t consumed() const = 0;

  // Reads the rest of the body (within the limit) into out.
  std::expected<void, ReadError> readAll(std::string& out);
};

}  // namespace tvn::http
