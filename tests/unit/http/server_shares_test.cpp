// How the connection cap is shared: each client address its share, the
// connection idle longest closed to make room, a short 503 past that, and a
// listener that survives a failure in one connection's set-up.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/server.h"
#include "support/raw_client.h"
#include "unit/http/live_server.h"

namespace tvn::http {
namespace {

using namespace std::chrono_literals;

// "/block" holds its worker until opened; anything else answers the peer's address.
class Gate {
 public:
  Handler handler() {
    return [this](Response& w, const Request& r) {
      if (r.path == "/block") {
        std::unique_lock lock(mu_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
      }
      w.write(r.remoteIP);
    };
  }
  // Waits until n requests are held; false after a few seconds.
  bool held(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// A live server over a gate; the gate opens before the server stops, so
// its shutdown never waits on a held request.
struct GatedServer {
  explicit GatedServer(ServerOptions opt) : server(gate.handler(), std::move(opt)) {}
  ~GatedServer() { gate.open(); }
  std::uint16_t port() const { return server.port(); }
  Gate gate;
  LiveServer server;
};

using Conns = std::vector<std::unique_ptr<test::RawConn>>;

// Opens a connection from `from` and sends one request on it.
std::unique_ptr<test::RawConn> ask(std::uint16_t port, const std::string& from,
                                   const std::string& path) {
  auto c = std::make_unique<test::RawConn>("127.0.0.1", port, from);
  EXPECT_TRUE(c->ok()) << from;
  EXPECT_TRUE(c->send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  return c;
}

// A connection that got its answer and stays open, idle, from `from`.
std::unique_ptr<test::RawConn> idleFrom(std::uint16_t port, const std::string& from) {
  auto c = ask(port, from, "/");
  auto r = c->read(false, 3s);
  EXPECT_TRUE(r && r->status == 200) << from;
  std::this_thread::sleep_for(20ms);  // the next one goes idle later
  return c;
}

bool answers(test::RawConn& c) {
  if (!c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n")) return false;
  auto r = c.read(false, 3s);
  return r && r->status == 200;
}

void expectBusy(test::RawConn& c) {
  auto r = c.read(false, 3s);
  ASSERT_TRUE(r) << "no answer";
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "503 Service Unavailable: too many connections");
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer(2s));
}

TEST(ConnectionShares, AtTheCapTheConnectionIdleLongestMakesRoom) {
  ServerOptions opt;
  opt.maxConnections = 3;
  GatedServer s(opt);
  Conns idle;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    idle.push_back(idleFrom(s.port(), from));
  auto extra = ask(s.port(), "127.0.0.5", "/");
  auto r = extra->read(false, 3s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(idle[0]->closedByPeer(2s));  // idle longest
  EXPECT_TRUE(answers(*idle[1]));
  EXPECT_TRUE(answers(*idle[2]));
}

TEST(ConnectionShares, WithNoneIdleANewConnectionGetsA503AndOneLogLine) {
  ServerOptions opt;
  opt.maxConnections = 3;
  GatedServer s(opt);
  Gate& gate = s.gate;
  Conns busy;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
    busy.push_back(ask(s.port(), from, "/block"));
  ASSERT_TRUE(gate.held(3));
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto extra = ask(s.port(), "127.0.0.5", "/");
    expectBusy(*extra);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("http: 3 connections open, the most allowed; 1 new connection(s) turned away"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("turned away", log.find("turned away") + 1), std::string::npos) << log;

  // Once the busy ones are answered and gone, there is room again.
  gate.open();
  for (auto& c : busy) ASSERT_TRUE(c->read(false, 3s));
  busy.clear();
  std::optional<test::RawResponse> again;
  for (int tries = 0; tries < 50 && !(again && again->status == 200); ++tries) {
    again = test::request(s.port(), "GET", "/again");
    if (!(again && again->status == 200)) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(ConnectionShares, OneClientHoldsOnlyItsShare) {
  ServerOptions opt;
  opt.maxConnections = 8;
  opt.perClientConnections = 2;
  GatedServer s(opt);
  Gate& gate = s.gate;

  // Past its share a client's own connection idle longest makes room, not
  // another client's that has been idle longer still.
  auto other = idleFrom(s.port(), "127.0.0.3");
  auto first = idleFrom(s.port(), "127.0.0.2");
  auto second = idleFrom(s.port(), "127.0.0.2");
  auto third = ask(s.port(), "127.0.0.2", "/");
  auto r = third->read(false, 3s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(first->closedByPeer(2s));
  EXPECT_TRUE(answers(*second));
  EXPECT_TRUE(answers(*other));

  // With its share busy it is turned away while others are served.
  Conns busy;
  busy.push_back(std::move(second));
  busy.push_back(std::move(third));
  for (auto& c : busy) ASSERT_TRUE(c->send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(gate.held(2));
  expectBusy(*ask(s.port(), "127.0.0.2", "/"));
  auto served = ask(s.port(), "127.0.0.4", "/");
  auto answer = served->read(false, 3s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "127.0.0.4");
}

TEST(ConnectionShares, TrustedProxiesCountOnlyAgainstTheWholeCap) {
  ServerOptions opt;
  opt.maxConnections = 4;
  opt.perClientConnections = 1;
  opt.trustedProxy = [](const ip::Addr& a) { return a.str() == "127.0.0.7"; };
  GatedServer s(opt);
  Gate& gate = s.gate;
  Conns busy;
  for (int i = 0; i < 3; ++i) busy.push_back(ask(s.port(), "127.0.0.7", "/block"));
  ASSERT_TRUE(gate.held(3));
  busy.push_back(ask(s.port(), "127.0.0.8", "/block"));
  ASSERT_TRUE(gate.held(4));
  expectBusy(*ask(s.port(), "127.0.0.7", "/"));  // the whole cap
}

// A failure while a connection is set up drops that connection only; the
// listener goes on accepting.
TEST(ConnectionShares, AFailureInOneConnectionsSetUpLeavesTheListenerRunning) {
  ServerOptions opt;
  opt.trustedProxy = [](const ip::Addr& a) -> bool {
    if (a.str() == "127.0.0.9") throw std::runtime_error("proxy list unreadable");
    return false;
  };
  GatedServer s(opt);
  ::testing::internal::CaptureStderr();
  auto dropped = ask(s.port(), "127.0.0.9", "/");
  EXPECT_TRUE(dropped->closedByPeer(3s));
  auto served = ask(s.port(), "127.0.0.1", "/");
  auto r = served->read(false, 3s);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(log.find("http: accept: proxy list unreadable; connection dropped"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace tvn::http
