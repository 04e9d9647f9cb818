#pragma once
// The answer a handler builds. It is buffered and sent by the connection once
// the handler returns.
#include <string>
#include <string_view>

#include "http/headers.h"

namespace tvn::http {

class Response {
 public:
  Headers& header() { return headers_; }
  const Headers& header() const { return headers_; }
  // Sets the status once; later calls are ignored, like a real wire.
  void writeHeader(int status);
  // Appends to the body; writes status 200 first when none was set.
  void write(std::string_view data);
  // Ask the connection to close after this answer.
  void closeAfter() { close_ = true; }

  int status() const { return status_ == 0 ? 200 : status_; }
  bool wroteHeader() const { return status_ != 0; }
  const std::string& body() const { return body_; }
  std::string& mutableBody() { return body_; }
  bool closeRequested() const { return close_; }
  // Why the answer is a failure, for the log line of a 500 (never sent).
  void setCause(std::string cause) { cause_ = std::move(cause); }
  const std::string& cause() const { return cause_; }

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
  bool close_ = false;
  std::string cause_;
};

}  // namespace tvn::http
