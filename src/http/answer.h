#pragma once
// The handler's answer: running the handler so that an exception still gives
// an answer, and the answer in the form it goes on the wire.
#include <string>
#include <string_view>

#include "http/handler.h"

namespace tvn::http {

// An answer as it goes on the wire: the status line and header fields, then
// the body.
struct Answer {
  std::string head;
  std::string body;
  bool keepAlive = false;
};

// Runs the handler; an exception becomes a 500 with one log line, and the
// connection closes after it since the body may be partly read.
void runHandler(const Handler& handler, Response& w, const Request& req);

// Turns the handler's answer into wire form, moving its body out. It runs
// where the handler ran: on the pool that keeps the I/O thread to one write,
// and what the answer allocated is freed on the thread that allocated it.
// An answer that has no wire form (a header field over 64 KiB) is logged and
// replaced by a 414 for a redirect, else a 500, and the connection closes.
Answer wireAnswer(const Request& req, unsigned version, Response& w, bool keepAlive);

}  // namespace tvn::http
