// Report intake while the mail worker delivers: latency of accepted small
// reports (the public report route through Server::ServeHTTP, a real SQLite
// file) from a few concurrent senders, in rounds that alternate between the
// worker idle and the worker emptying a queue of 10,000 mails into the
// loopback SMTP peer (aiosmtpd, tests/support/smtp_peer.py). Printed: p50,
// p95 and p99 of both kinds of round and their ratios, and the delivery rate
// meanwhile.
// A second part does the same against a peer that waits before every reply:
// a conversation then takes most of a second, so a worker that held the
// database connection while it waits on the network would show in the
// intake's latency as whole fractions of a second.
//   mail_intake_bench [mails] [reports per round]   (defaults 10000, 200)
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/body_reader.h"
#include "server/all/server.h"
#include "smtp_peer.h"
#include "store/all/store.h"
#include "store/projects/project.h"

namespace {

using namespace tvn;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int kSenders = 4;
constexpr int kMaxRounds = 2000;  // a bound only: the rounds end when the queue is empty
constexpr int kSlowMails = 30;
constexpr int kSlowIdleRounds = 6;
constexpr auto kSlowReply = std::chrono::milliseconds(50);
const std::string kBoundary = "----benchBoundary";
const std::string kOrigin = "https://shop.example";

class StringBody final : public http::BodyReader {
 public:
  explicit StringBody(const std::string& s) : s_(s) {}
  std::expected<std::size_t, http::ReadError> read(char* buf, std::size_t n) override {
    const std::size_t left = std::min(n, s_.size() - at_);
    if (at_ + left > max_) return std::unexpected(http::ReadError::tooLarge);
    std::copy_n(s_.data() + at_, left, buf);
    at_ += left;
    return left;
  }
  void setReadDeadline(std::chrono::steady_clock::duration) override {}
  void limit(std::uint64_t max) override { max_ = max; }
  std::uint64_t consumed() const override { return at_; }

 private:
  const std::string& s_;
  std::size_t at_ = 0;
  std::uint64_t max_ = UINT64_MAX;
};

// A small report as the widget sends it without screenshot or recording.
std::string reportBody(int i) {
  const std::string json = fmt::format(
      R"j({{"kind":"bug","name":"Ann {0}","email":"ann{0}@mail.example",)j"
      R"j("comment":"The price on the product page is wrong ({0})","url":"{1}/p/{2}",)j"
      R"j("title":"Shop","viewport_width":1280,"viewport_height":800,"lang":"en",)j"
      R"j("context":{{"console":[{{"level":"warn","message":"slow image","t":1}}]}}}})j",
      i, kOrigin, i % 300);
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"report\"\r\n\r\n" + json +
         "\r\n--" + kBoundary + "--\r\n";
}

// A peer that answers plain SMTP after waiting before every reply, one
// thread per conversation.
class SlowPeer {
 public:
  SlowPeer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~SlowPeer() {
    stopping_ = true;
    {  // wakes the blocked accept
      asio::io_context io;
      asio::ip::tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(acceptor_.local_endpoint(), ec);
    }
    thread_.join();
    for (auto& t : conversations_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  void acceptLoop() {
    while (!stopping_) {
      asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      conversations_.emplace_back([this, s = std::move(s)]() mutable { converse(s); });
    }
  }
  void converse(asio::ip::tcp::socket& s) {
    boost::system::error_code ec;
    auto say = [&](const std::string& line) {
      std::this_thread::sleep_for(kSlowReply);
      asio::write(s, asio::buffer(line), ec);
    };
    std::string buf;
    say("220 slow ESMTP\r\n");
    bool data = false;
    while (!ec) {
      const std::size_t n = asio::read_until(s, asio::dynamic_buffer(buf), "\r\n", ec);
      if (ec) return;
      const std::string line = buf.substr(0, n);
      buf.erase(0, n);
      if (data) {
        if (line == ".\r\n") {
          data = false;
          say("250 queued\r\n");
        }
        continue;
      }
      const std::string verb = line.substr(0, 4);
      if (verb == "DATA") {
        data = true;
        say("354 go on\r\n");
      } else if (verb == "QUIT") {
        say("221 bye\r\n");
        return;
      } else {
        say("250 ok\r\n");
      }
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> conversations_;  // only touched by the accept thread
};

// The mail worker on its own thread, delivering only while switched on.
class Worker {
 public:
  explicit Worker(Server& server)
      : thread_([this, &server](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (!on_) {
              busy_ = false;
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
              continue;
            }
            busy_ = true;
            const std::int64_t n = server.mail().ProcessMail(stop);
            sent_ += n;
            if (n == 0) {
              drained_ = true;
              on_ = false;
            }
          }
        }) {}
  void start() {
    drained_ = false;
    on_ = true;
  }
  // Returns once the pass under way is over.
  void pause() {
    on_ = false;
    while (busy_) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  bool drained() const { return drained_; }
  std::int64_t sent() const { return sent_; }

 private:
  std::atomic<bool> on_{false}, busy_{false}, drained_{false};
  std::atomic<std::int64_t> sent_{0};
  std::jthread thread_;
};

struct Intake {
  Server& server;
  std::string path;
  int next = 0;

  // `count` reports from kSenders threads; the latency of each in ms.
  std::vector<double> round(int count) {
    std::vector<std::string> bodies;
    for (int i = 0; i < count; ++i) bodies.push_back(reportBody(next + i));
    next += count;
    std::vector<std::vector<double>> lat(kSenders);
    std::atomic<int> at{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; ++t)
      threads.emplace_back([&, t] {
        for (int i; (i = at.fetch_add(1)) < count;) {
          http::Request r;
          r.method = "POST";
          r.target = r.rawPath = r.path = path;
          r.remoteIP = "127.0.0.1";
          r.headers.add("Host", "talvenor.test");
          r.headers.add("Content-Type", "multipart/form-data; boundary=" + kBoundary);
          r.headers.add("Origin", kOrigin);
          StringBody body(bodies[i]);
          r.body = &body;
          http::Response w;
          const auto t0 = Clock::now();
          server.ServeHTTP(w, r);
          lat[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          if (w.status() != 201 && failed.fetch_add(1) < 3)
            std::fprintf(stderr, "status %d: %s\n", w.status(), std::string(w.body()).c_str());
        }
      });
    for (auto& t : threads) t.join();
    if (failed > 0) std::exit(1);
    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    return all;
  }
};

struct Pct {
  double p50, p95, p99, max;
};

Pct pct(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) { return v[std::min(v.size() - 1, std::size_t(p * v.size()))]; };
  return {at(0.50), at(0.95), at(0.99), v.back()};
}

void queueMails(Store& store, std::int64_t project, int from, int count) {
  auto queued = store.withConn([&](store::Conn& c) -> Result<void> {
    TRY(c.exec("BEGIN"));
    for (int i = from; i < from + count; ++i) {
      std::string rid = "r_";
      for (int k = 0, v = i; k < 16; ++k, v /= 26) rid += static_cast<char>('a' + v % 26);
      TRY(
          c.exec("INSERT INTO reports (id, project_id, kind, name, comment, email, lang, "
                 "tester_status, created_at) VALUES (?, ?, 'bug', 'n', 'c', 't@example.org', "
                 "'de', 'done', 1)",
                 rid, project));
      TRY(
          c.exec("INSERT INTO mail_queue (report_id, project_id, kind, to_addr, next_at, "
                 "created_at) VALUES (?, ?, 'done', 't@example.org', 1, 1)",
                 rid, project));
    }
    TRY(c.exec("COMMIT"));
    return {};
  });
  if (!queued) {
    std::fprintf(stderr, "queue: %s\n", queued.error().text().c_str());
    std::exit(1);
  }
}

void useSmtp(Store& store, int port) {
  if (!store.SetSetting("smtp", R"({"host":"127.0.0.1","port":)" + std::to_string(port) +
                                    R"(,"user":"","from":"Shop <mail@shop.example>"})")) {
    std::fprintf(stderr, "smtp setting failed\n");
    std::exit(1);
  }
}

struct Rounds {
  std::vector<double> idle, busy;
  int pairs = 0;
  std::int64_t sent = 0;
  double busySecs = 0;
};

// Idle and delivering rounds in turn until the queue is empty or maxPairs
// pairs are done; a delivering round in which the queue ran dry is dropped
// with its idle partner, as part of it had nothing to deliver.
Rounds alternate(Intake& intake, Worker& worker, int perRound, int maxPairs) {
  Rounds out;
  for (int i = 0; i < maxPairs && !worker.drained(); ++i) {
    std::vector<double> idle = intake.round(perRound);
    const std::int64_t before = worker.sent();
    const auto t0 = Clock::now();
    worker.start();
    std::vector<double> busy = intake.round(perRound);
    const bool dry = worker.drained();
    worker.pause();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (dry && out.pairs > 0) break;
    out.idle.insert(out.idle.end(), idle.begin(), idle.end());
    out.busy.insert(out.busy.end(), busy.begin(), busy.end());
    out.sent += worker.sent() - before;
    out.busySecs += secs;
    ++out.pairs;
  }
  return out;
}

// For the slow peer, where a pass of the worker takes seconds and cannot be
// paused between rounds: idle rounds, delivering rounds until the queue is
// empty (the last one, partly idle, dropped), idle rounds again.
Rounds bracket(Intake& intake, Worker& worker, int perRound) {
  Rounds out;
  auto idle = [&] {
    for (int i = 0; i < kSlowIdleRounds; ++i) {
      std::vector<double> v = intake.round(perRound);
      out.idle.insert(out.idle.end(), v.begin(), v.end());
    }
  };
  idle();
  const std::int64_t before = worker.sent();
  worker.start();
  for (;;) {
    const auto r0 = Clock::now();
    std::vector<double> v = intake.round(perRound);
    if (worker.drained() && out.pairs > 0) break;
    out.busy.insert(out.busy.end(), v.begin(), v.end());
    out.busySecs += std::chrono::duration<double>(Clock::now() - r0).count();
    ++out.pairs;
    if (worker.drained()) break;
  }
  worker.pause();
  out.sent = worker.sent() - before;
  idle();
  return out;
}

void print(const char* title, const Rounds& r) {
  const Pct idle = pct(r.idle), busy = pct(r.busy);
  std::printf("%s: %zu reports with the worker idle, %zu delivering, %d senders\n", title,
              r.idle.size(), r.busy.size(), kSenders);
  std::printf("  worker idle:       p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.0f ms\n", idle.p50,
              idle.p95, idle.p99, idle.max);
  std::printf("  worker delivering: p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.0f ms\n", busy.p50,
              busy.p95, busy.p99, busy.max);
  std::printf("  mails delivered meanwhile: %lld in %.1f s of delivering rounds (%.0f/s)\n",
              static_cast<long long>(r.sent), r.busySecs, r.sent / r.busySecs);
  std::printf("  delivering / idle: p50 %.2fx, p95 %.2fx, p99 %.2fx\n", busy.p50 / idle.p50,
              busy.p95 / idle.p95, busy.p99 / idle.p99);
}

}  // namespace

int main(int argc, char** argv) {
  const int mails = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 200;
  const fs::path dir =
      fs::temp_directory_path() / ("tvn-mail-intake-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "peer");
  bench::SmtpPeer peer = bench::startSmtpPeer(dir / "peer");

  auto opened = Store::Open((dir / "data" / "talvenor.db").string());
  if (!opened) return 1;
  std::unique_ptr<Store> store = std::move(*opened);
  Project project = newProject();
  project.name = "Shop";
  project.origins = {kOrigin};
  if (!store->CreateProject(project)) return 1;
  Config cfg;
  cfg.dataDir = (dir / "data").string();
  cfg.publicURL = "https://fb.example";
  cfg.reportLimit = 1'000'000;  // one sender address for all reports
  auto server = Server::New(*store, std::move(cfg));
  Intake intake{*server, "/api/v1/public/projects/" + project.key + "/reports"};
  Worker worker(*server);

  useSmtp(*store, peer.port);
  queueMails(*store, project.id, 0, mails);
  (void)intake.round(perRound);  // warm-up: caches, the first files and pages
  const Rounds fast = alternate(intake, worker, perRound, kMaxRounds);
  const std::int64_t fastSent = worker.sent();

  Rounds slow;
  {
    SlowPeer slowPeer;
    useSmtp(*store, slowPeer.port());
    // Whatever the first part left undelivered would go to the slow peer too.
    (void)store->withConn(
        [](store::Conn& c) { return c.exec("DELETE FROM mail_queue WHERE status = 'pending'"); });
    queueMails(*store, project.id, mails, kSlowMails);
    slow = bracket(intake, worker, perRound);
  }

  worker.pause();
  bench::stopSmtpPeer(peer);
  print("intake beside delivery to the loopback peer", fast);
  std::printf("  (queue of %d mails; %s)\n", mails,
              fastSent >= mails ? "emptied" : "not emptied within the rounds");
  print(fmt::format("intake beside delivery to a peer waiting {} ms before each reply",
                    kSlowReply.count())
            .c_str(),
        slow);
  server.reset();
  (void)store->Close();
  fs::remove_all(dir);
  return fast.pairs > 0 && slow.pairs > 0 ? 0 : 1;
}
