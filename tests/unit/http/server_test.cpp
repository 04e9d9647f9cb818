/*
 * Runs a real HTTP server on a loopback port and checks, byte for byte where it matters, what raw
 * client connections get back. Most tests start a LiveServer around echo or a small handler of
 * their own, write hand-made requests through RawConn and compare status, fields, body and whether
 * the server closes. The timing tests rely on order: a request must be under way, or bytes already
 * buffered, before the next step, which is why they poll a flag or sleep first. Where a handler
 * may run on the I/O thread or on the pool, the same cases run both ways.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <thread>

#include "http/host_port.h"
#include "support/raw_client.h"
#include "unit/http/live_server.h"

namespace tvn::http {
namespace {

using namespace std::chrono_literals;

// Echoes method, path and the whole body, or reads nothing when asked.
void echo(Response& w, const Request& r) {
  // Returns before touching r.body, so whatever the client declared stays unread. Several tests
  // need exactly that: no 100 Continue, an early answer, a forced close.
  if (r.path == "/unread") {
    w.writeHeader(413);
    w.write("too large");
    return;
  }
  // The deadline and the limit are set before readAll, as they govern the reads it makes.
  if (r.path == "/slow-read") r.body->setReadDeadline(300ms);
  if (r.path == "/limit4") r.body->limit(4);
  std::string body;
  auto ok = r.body->readAll(body);
  if (!ok) {
    // A deadline that ran out gives 408; other read errors, such as passing limit(4), give 400.
    // Tests tell the two causes apart by this status alone.
    w.writeHeader(ok.error() == ReadError::timeout ? 408 : 400);
    w.write("read failed");
    return;
  }
  w.header().set("Content-Type", "text/plain");
  // The answer repeats what the server parsed, so one string comparison checks method, decoded
  // path, peer address and body. With no body it still ends in a space.
  w.write(r.method + " " + r.path + " " + r.remoteIP + " " + body);
}

TEST(HttpServer, AnswersKeepAliveHeadAndChunked) {
  LiveServer s(echo);
  test::RawConn c("127.0.0.1", s.port());
  ASSERT_TRUE(c.ok());
  // The path goes out as /a%20b and must reach the handler decoded, as "/a b".
  ASSERT_TRUE(c.send("GET /a%20b HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r1 = c.read();
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "GET /a b 127.0.0.1 ");
  EXPECT_TRUE(r1->has("Date"));

  ASSERT_TRUE(c.send("HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The flag tells the reader that no body follows the headers. Without it the reader would go by
  // Content-Length and wait for 18 bytes that never come.
  auto r2 = c.read(true);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->header("Content-Length"), "18");  // the GET body's length, no body

  // Third request on the same connection: it only parses if the two before it left no stray bytes.
  // The chunks of 3 and 2 bytes must arrive joined as "abcde".
  ASSERT_TRUE(
      c.send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  auto r3 = c.read();
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->body, "POST /c 127.0.0.1 abcde");
}

TEST(HttpServer, RefusesBadHostsAndHugeHeaders) {
  LiveServer s(echo);
  struct Case {
    const char* name;
    std::string request;
    int want;
  };
  // HTTP/1.1 demands exactly one valid Host, while HTTP/1.0 may leave it out, hence the single
  // 200. The last case puts 70000 bytes into one field to pass the header limit.
  const Case cases[] = {
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad host", "GET / HTTP/1.1\r\nHost: a b<\r\n\r\n", 400},
      {"http/1.0 without host", "GET / HTTP/1.0\r\n\r\n", 200},
      {"header too large",
       "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(70000, 'x') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, so one the server closed after a refusal cannot spoil the
    // next.
    test::RawConn conn("127.0.0.1", s.port());
    ASSERT_TRUE(conn.send(c.request));
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.want);
  }
}

TEST(HttpServer, ContinueIsSentOnlyWhenTheHandlerReads) {
  LiveServer s(echo);
  test::RawConn c("127.0.0.1", s.port());
  ASSERT_TRUE(
      c.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  // The three body bytes are held back until the 100 arrives. It is sent because echo calls
  // readAll, which then waits for "xyz". An interim answer has no body, so it is read as headers
  // only.
  auto cont = c.read(true);
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  ASSERT_TRUE(c.send("xyz"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST /x 127.0.0.1 xyz");

  // The handler answers without reading: no 100, the final answer, then close.
  test::RawConn u("127.0.0.1", s.port());
  ASSERT_TRUE(u.send(
      "POST /unread HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n"));
  auto r2 = u.read();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 413);
  // The 10 declared bytes were never read, so the server could not tell whether the next bytes are
  // that body or a new request. Closing is the only clear end.
  EXPECT_EQ(r2->header("Connection"), "close");
  EXPECT_TRUE(u.closedByPeer());
}

TEST(HttpServer, AnswerWhileTheBodyIsStillComingReachesTheClient) {
  LiveServer s(echo);
  test::RawConn c("127.0.0.1", s.port());
  ASSERT_TRUE(c.send("POST /unread HTTP/1.1\r\nHost: a\r\nContent-Length: 10000000\r\n\r\n"));
  // 1 MiB of the declared 10 MB is sent and the rest never comes. Closing a socket with unread
  // input can make TCP send a reset that discards an answer still on its way, so the server has to
  // get the 413 across despite the pending bytes.
  ASSERT_TRUE(c.send(std::string(1 << 20, 'x')));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->body, "too large");
}

TEST(HttpServer, DeadlinesCutSlowClients) {
  ServerOptions opt;
  opt.headerTimeout = 300ms;
  opt.idleTimeout = 300ms;
  LiveServer s(echo, opt);
  {  // headers never finish
    test::RawConn c("127.0.0.1", s.port());
    // The blank line that ends the headers is missing, so the request stays incomplete until
    // headerTimeout.
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(c.closedByPeer());
  }
  {  // idle after a request
    test::RawConn c("127.0.0.1", s.port());
    ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(c.closedByPeer());
  }
  {  // the per-read deadline of an upload: the handler answers 408 itself
    test::RawConn c("127.0.0.1", s.port());
    // The headers are complete and 2 of 10 body bytes arrive, so what runs out is the 300 ms read
    // deadline set by echo. readAll then reports a timeout and the handler still gets to answer.
    ASSERT_TRUE(c.send("POST /slow-read HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nab"));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 408);
  }
}

TEST(HttpServer, ShutdownClosesIdleAndLetsBusyFinish) {
  std::atomic<bool> started{false};
  auto slow = [&](Response& w, const Request&) {
    started = true;
    std::this_thread::sleep_for(400ms);
    w.write("done");
  };
  auto server = std::make_unique<Server>(slow);
  // Port 0 lets the system choose a free port; listen returns the address with the real one.
  auto addr = server->listen("127.0.0.1:0");
  ASSERT_TRUE(addr);
  auto port = static_cast<std::uint16_t>(std::stoi(addr->substr(addr->rfind(':') + 1)));
  // serve blocks until the shutdown, so it needs its own thread, and it must return without an
  // error.
  std::thread serving([&] { EXPECT_TRUE(server->serve().has_value()); });

  test::RawConn idle("127.0.0.1", port);
  test::RawConn busy("127.0.0.1", port);
  ASSERT_TRUE(busy.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  while (!started) std::this_thread::sleep_for(5ms);
  // Called only once the handler has set started, so the request surely counts as busy. The 5 s
  // allowed are far more than its 400 ms sleep.
  EXPECT_TRUE(server->shutdown(5s));
  auto r = busy.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "done");
  // The client did not ask for a close; the answer announces it because the server is stopping.
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(idle.closedByPeer());
  serving.join();
  // Once serve has returned nothing listens on the port any more, so the connection attempt itself
  // fails.
  test::RawConn late("127.0.0.1", port);
  EXPECT_FALSE(late.ok());
}

TEST(HttpServer, ShutdownReportsABusyConnectionPastTheDeadline) {
  std::atomic<bool> started{false};
  auto slow = [&](Response& w, const Request&) {
    started = true;
    std::this_thread::sleep_for(800ms);
    w.write("late");
  };
  LiveServer s(slow);
  test::RawConn c("127.0.0.1", s.port());
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  while (!started) std::this_thread::sleep_for(5ms);
  // The handler sleeps 800 ms and shutdown may wait only 200 ms, so it has to give up and return
  // false.
  EXPECT_FALSE(s.server().shutdown(200ms));
}

TEST(HttpServer, RefusesTransferCodingsNotEndingInChunked) {
  // Read as bodiless, these would let the body pass as a second request.
  LiveServer s(echo);
  struct Case {
    const char* codings;
    int want;
  };
  // Only a list whose last coding is a single chunked has a known end. Repeated fields count as
  // one list, so "chunked" followed by "identity" ends in the wrong coding. "xchunked" catches a
  // mere suffix match, and CHUNKED shows that case does not matter.
  const Case cases[] = {
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: chunked, gzip\r\n", 400},
      {"Transfer-Encoding: xchunked\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 200},
      {"Transfer-Encoding: CHUNKED\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codings);
    test::RawConn conn("127.0.0.1", s.port());
    std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    // Accepted cases carry an empty chunked body. Refused ones are followed by a complete second
    // request, which must not be answered.
    ASSERT_TRUE(conn.send(std::string("POST /p HTTP/1.1\r\nHost: x\r\n") + c.codings + "\r\n" +
                          (c.want == 200 ? "0\r\n\r\n" : smuggled)));
    auto r = conn.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.want);
    if (c.want == 400) {
      EXPECT_EQ(r->header("Connection"), "close");
      EXPECT_TRUE(conn.closedByPeer());
    }
  }
}

TEST(HttpServer, AThrowingHandlerAnswers500AndTheConnectionStaysSound) {
  // Sets a field and a status before throwing, so the test can tell whether a half-made answer
  // leaks. /fine takes the same steps without the throw and must keep its 201.
  auto throwing = [](Response& w, const Request& r) {
    w.header().set("X-Half", "written");
    w.writeHeader(201);
    if (r.path != "/fine") throw std::runtime_error("boom");
    w.write("fine");
  };
  for (bool inlineRun : {true, false}) {
    SCOPED_TRACE(inlineRun ? "inline" : "pool");
    // The last argument decides per request where the handler runs: true for the I/O thread, false
    // for the pool. An exception has to be caught on both.
    LiveServer s(throwing, {}, [inlineRun](const Request&) { return inlineRun; });
    auto r = test::request(s.port(), "GET", "/throw");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "{\"code\":\"common.internalError\",\"error\":\"internal error\"}\n");
    EXPECT_EQ(r->header("X-Half"), "");  // nothing of the half-built answer goes out
    auto fine = test::request(s.port(), "GET", "/fine");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 201);
  }
}

// The answer goes out as the handler left it, whether it ran on the I/O thread
// or on the pool: fields in order (repeated names kept together; Date,
// Connection and Content-Length after them), no body where the status or HEAD
// allows none, the length of the body actually written, and the connection
// closed when asked or when HTTP/1.0 did not ask to keep it.
TEST(HttpServer, AnswersGoOnTheWireAsTheHandlerLeftThem) {
  // X-Order is added on both sides of Content-Type, so the order on the wire shows whether
  // repeated names are grouped.
  auto handler = [](Response& w, const Request& r) {
    w.header().add("X-Order", "first");
    w.header().set("Content-Type", "text/plain");
    w.header().add("X-Order", "second");
    if (r.path == "/no-content") return w.writeHeader(204);
    if (r.path == "/not-modified") {
      w.header().set("ETag", "\"v1\"");
      return w.writeHeader(304);
    }
    // Five bytes are written under a claimed length of 999. Sent as it stands, that would leave
    // the client waiting for 994 more.
    if (r.path == "/stale-length") w.header().set("Content-Length", "999");
    if (r.path == "/close") w.closeAfter();
    w.write("hello");
  };
  // "second" stands before Content-Type though it was added after it: repeated names move up to
  // the first one.
  constexpr std::string_view kFields = "X-Order: first|X-Order: second|Content-Type: text/plain|";
  struct Case {
    const char* name;
    std::string request;
    bool headOnly;
    std::string want;  // status line and fields but Date, "|" after each; then the body
    bool closes;
  };
  const std::string host = " HTTP/1.1\r\nHost: x\r\n\r\n";
  const Case cases[] = {
      {"plain", "GET /plain" + host, false,
       "HTTP/1.1 200 OK|" + std::string(kFields) + "Content-Length: 5|hello", false},
      {"head", "HEAD /plain" + host, true,
       "HTTP/1.1 200 OK|" + std::string(kFields) + "Content-Length: 5|", false},
      {"no content", "GET /no-content" + host, true,
       "HTTP/1.1 204 No Content|" + std::string(kFields), false},
      {"not modified", "GET /not-modified" + host, true,
       "HTTP/1.1 304 Not Modified|" + std::string(kFields) + "ETag: \"v1\"|", false},
      {"stale length", "GET /stale-length" + host, false,
       "HTTP/1.1 200 OK|" + std::string(kFields) + "Content-Length: 5|hello", false},
      {"close asked", "GET /close" + host, false,
       "HTTP/1.1 200 OK|" + std::string(kFields) + "Connection: close|Content-Length: 5|hello",
       true},
      {"1.0 kept", "GET /plain HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false,
       "HTTP/1.0 200 OK|" + std::string(kFields) + "Connection: keep-alive|Content-Length: 5|hello",
       false},
      {"1.0 plain", "GET /plain HTTP/1.0\r\n\r\n", false,
       "HTTP/1.0 200 OK|" + std::string(kFields) + "Content-Length: 5|hello", true},
  };
  for (bool inlineRun : {true, false}) {
    SCOPED_TRACE(inlineRun ? "inline" : "pool");
    LiveServer s(handler, {}, [inlineRun](const Request&) { return inlineRun; });
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      test::RawConn conn("127.0.0.1", s.port());
      ASSERT_TRUE(conn.ok());
      ASSERT_TRUE(conn.send(c.request));
      auto r = conn.read(c.headOnly);
      ASSERT_TRUE(r);
      std::string got = r->statusLine + "|";
      for (const auto& [name, value] : r->headers)
        if (name != "Date") got += name + ": " + value + "|";
      EXPECT_EQ(got + r->body, c.want);
      EXPECT_TRUE(r->has("Date"));
      // Where a close is due the wait may last up to 3 s. Where the connection must stay open
      // there is no event to wait for, so 200 ms of silence has to do.
      EXPECT_EQ(conn.closedByPeer(c.closes ? 3s : 200ms), c.closes);
    }
  }
}

TEST(HttpServer, JSONBodiesTrickleInWithoutHoldingWorkers) {
  // Two workers and ten clients sending JSON a byte at a time: the bodies are
  // read by the connections, so other requests still get a worker at once.
  ServerOptions opt;
  // With ten unfinished uploads, two workers would both be stuck if reading a body took one.
  opt.workers = 2;
  LiveServer s(echo, opt);
  std::vector<std::unique_ptr<test::RawConn>> slow;
  for (int i = 0; i < 10; ++i) {
    slow.push_back(std::make_unique<test::RawConn>("127.0.0.1", s.port()));
    ASSERT_TRUE(slow.back()->send(
        "POST /j HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\n"
        "{"));
  }
  // Gives the server time to take in all ten partial requests before the other one competes with
  // them.
  std::this_thread::sleep_for(100ms);
  auto r = test::request(s.port(), "GET", "/other");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Completes the declared 4 bytes, 1 + 3. The text is not valid JSON, which does not matter: only
  // the Content-Type selects the early reading.
  for (auto& c : slow) ASSERT_TRUE(c->send("\"\"}"));
  for (auto& c : slow) {
    auto done = c->read();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, "POST /j 127.0.0.1 {\"\"}");
  }
}

TEST(HttpServer, AReadAheadBodyStillKeepsTheHandlersLimit) {
  LiveServer s(echo);
  const std::vector<std::string> json = {"Content-Type: application/json"};
  auto fits = test::request(s.port(), "POST", "/limit4", json, "1234");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
  // By the time the handler calls limit(4) the body may be fully buffered. The fifth byte must
  // still make readAll fail, which echo turns into 400.
  auto over = test::request(s.port(), "POST", "/limit4", json, "12345");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 400);
}

TEST(HttpServer, AJSONBodyIsReadAheadOnlyForAHandlerThatReadsIt) {
  // A client declares a large JSON body and sends none of it: a route that
  // takes no body answers at once instead of the connection waiting for it.
  LiveServer s(echo, {}, nullptr, [](const Request& r) { return r.path != "/unread"; });
  const std::string head =
      " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
  test::RawConn c("127.0.0.1", s.port());
  ASSERT_TRUE(c.send("POST /unread" + head));
  auto r = c.read(false, 2s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(r->header("Connection"), "close");

  // A route that reads it still gets it whole, read ahead as it trickles in.
  test::RawConn j("127.0.0.1", s.port());
  ASSERT_TRUE(
      j.send("POST /j HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Content-Length: 7\r\n\r\n{\"a\""));
  std::this_thread::sleep_for(50ms);
  // The 4 bytes sent before the pause and these 3 make up the declared 7.
  ASSERT_TRUE(j.send(":1}"));
  auto rj = j.read();
  ASSERT_TRUE(rj);
  EXPECT_EQ(rj->body, "POST /j 127.0.0.1 {\"a\":1}");
}

// Read-ahead JSON bodies share one budget past their first 16 KiB: a stalled
// sender holds part of it, a large body that would pass it gets a 503 at
// once, a small one is still served, and the budget comes back on close.
TEST(HttpServer, ReadAheadBodiesShareOneBudget) {
  ServerOptions opt;
  // The stalled sender holds 60 - 16 = 44 KiB, which leaves 20. The large body needs a little over
  // 24, so it is refused, while the small one of 31 bytes stays inside its first 16 KiB and takes
  // nothing.
  opt.bodyBudget = 64 << 10;
  LiveServer s(echo, opt);
  auto post = [](std::size_t declared) {
    return "POST /j HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(declared) + "\r\n\r\n";
  };
  auto stalled = std::make_unique<test::RawConn>("127.0.0.1", s.port());
  ASSERT_TRUE(stalled->send(post(1 << 20) + std::string(60 << 10, ' ')));  // holds 44 KiB
  // The stalled bytes must be counted before the large body arrives, or that one would fit.
  std::this_thread::sleep_for(300ms);

  const std::string large = std::string(40 << 10, ' ') + "1";  // would take 24 KiB more
  test::RawConn refused("127.0.0.1", s.port());
  ASSERT_TRUE(refused.send(post(large.size()) + large));
  auto r = refused.read(false, 3s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->header("Connection"), "close");

  const std::string small = "{\"username\":\"a\",\"password\":\"b\"}";
  test::RawConn served("127.0.0.1", s.port());
  ASSERT_TRUE(served.send(post(small.size()) + small));
  auto ok = served.read(false, 3s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "POST /j 127.0.0.1 " + small);

  stalled.reset();
  std::optional<test::RawResponse> later;
  // The server notices the closed connection some time after the reset, so the same large body is
  // tried up to 50 times, 20 ms apart, until it gets a 200.
  for (int tries = 0; tries < 50 && !(later && later->status == 200); ++tries) {
    if (tries > 0) std::this_thread::sleep_for(20ms);
    later = test::request(s.port(), "POST", "/j", {"Content-Type: application/json"}, large);
  }
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
  EXPECT_EQ(later->body, "POST /j 127.0.0.1 " + large);
}

// A header field past 64 KiB has no wire form. Such an answer is replaced at
// once, whether the handler ran on the pool or on the I/O thread, and the
// connection is released: the client sees it close and shutdown does not wait.
TEST(HttpServer, AnswerWithoutWireFormIsReplacedAndReleased) {
  auto oversized = [](Response& w, const Request& r) {
    // An oversized Location on a redirect is answered with 414, any other oversized field with
    // 500.
    if (r.path == "/redirect") {
      w.header().set("Location", "/" + std::string(70000, 'x'));
      w.writeHeader(301);
      return;
    }
    w.header().set("X-Huge", std::string(70000, 'x'));
    w.write("never sent");
  };
  struct Case {
    const char* name;
    const char* path;
    bool inlineAnswer;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"pool, plain answer", "/plain", false, 500,
       "{\"code\":\"common.internalError\",\"error\":\"internal error\"}\n"},
      {"pool, redirect", "/redirect", false, 414, "414 URI Too Long"},
      {"inline, plain answer", "/plain", true, 500,
       "{\"code\":\"common.internalError\",\"error\":\"internal error\"}\n"},
      {"inline, redirect", "/redirect", true, 414, "414 URI Too Long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool inlineAnswer = c.inlineAnswer;
    // Each case needs its own server, as it ends by shutting it down.
    auto server = std::make_unique<LiveServer>(
        oversized, ServerOptions{}, [inlineAnswer](const Request&) { return inlineAnswer; });
    test::RawConn conn("127.0.0.1", server->port());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(conn.send(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto r = conn.read(false, 3s);
    // Fetched before the result is asserted, so a failed read still ends the capture and can show
    // the log.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(conn.closedByPeer(2s));
    EXPECT_NE(log.find("cannot be sent"), std::string::npos) << log;
    // Would return false if the replaced answer left its connection counted as busy.
    EXPECT_TRUE(server->server().shutdown(2s));
  }
}

TEST(HttpServer, TinyChunksAreDecodedInOnePass) {
  LiveServer s(echo);
  std::string body;
  std::string wire;
  // Each body byte costs 6 on the wire, so 200000 chunks make 1.2 MB. A decoder that moved the
  // remaining input forward after each chunk would take quadratic time.
  for (int i = 0; i < 200000; ++i) {
    char c = static_cast<char>('a' + i % 26);
    body.push_back(c);
    wire += "1\r\n";
    wire.push_back(c);
    wire += "\r\n";
  }
  wire += "0\r\n\r\n";
  // JSON bodies are the ones read ahead, so the two types cover that way and the plain one.
  for (const char* type : {"application/json", "text/plain"}) {
    SCOPED_TRACE(type);
    test::RawConn c("127.0.0.1", s.port());
    ASSERT_TRUE(c.send(std::string("POST /c HTTP/1.1\r\nHost: x\r\nContent-Type: ") + type +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n" + wire));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /c 127.0.0.1 " + body);
  }
}

TEST(HttpServer, SplitHostPort) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    const char* port;
  };
  // A missing port is an error, and an IPv6 address needs brackets, since in "::1:80" the port
  // cannot be told from the address. An empty host is allowed.
  const Case cases[] = {{":8087", true, "", "8087"},
                        {"[::1]:9000", true, "::1", "9000"},
                        {"localhost", false, "", ""},
                        {"::1:80", false, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string h, p;
    EXPECT_EQ(splitHostPort(c.in, h, p), c.ok);
    if (c.ok) {
      EXPECT_EQ(h, c.host);
      EXPECT_EQ(p, c.port);
    }
  }
}

}  // namespace
}  // namespace tvn::http
