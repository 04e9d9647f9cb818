// Mail delivery throughput: the mail worker emptying a queue of 10,000 mails
// into an SMTP server on loopback (aiosmtpd, tests/support/smtp_peer.py),
// against a plain blocking client feeding the same server the same number of
// messages in the same run. Prints mails per second and the ratio.
//   mail_delivery_bench [count]     (default 10000)
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "server/all/server.h"
#include "smtp/client.h"
#include "smtp/message.h"
#include "smtp_peer.h"
#include "store/all/store.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The reference: one bare conversation per mail, no TLS, no checks beyond
// reading each reply.
void plainClient(int port, const std::string& data, int count) {
  // The io_context is never run: connect, read_until and write are all blocking calls on this
  // thread. They throw on a network error, and nothing here catches it, so a broken conversation
  // ends the run.
  asio::io_context io;
  for (int i = 0; i < count; ++i) {
    // A fresh socket for each mail, so the cost of connecting is part of the reference time.
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    std::string buf;
    auto reply = [&] {
      for (;;) {
        // read_until may pull in more than one line; n counts only up to and including the first
        // CRLF. Just those n bytes are erased, and the rest stays in buf for the next pass.
        const std::size_t n = asio::read_until(s, asio::dynamic_buffer(buf), "\r\n");
        const std::string line = buf.substr(0, n);
        buf.erase(0, n);
        // A reply can span several lines: "250-SIZE" has a dash in fourth place and the loop reads
        // on, "250 OK" has a space there and ends it. The length test comes first so that line[3]
        // exists.
        if (line.size() < 4 || line[3] == ' ') return;
      }
    };
    auto say = [&](const std::string& l) {
      asio::write(s, asio::buffer(l));
      reply();
    };
    // The server speaks first in SMTP, so its greeting is read before EHLO; otherwise every later
    // reply would be matched to the wrong command.
    reply();
    say("EHLO localhost\r\n");
    say("MAIL FROM:<mail@shop.example>\r\n");
    say("RCPT TO:<t@example.org>\r\n");
    say("DATA\r\n");
    say(data + "\r\n.\r\n");
    say("QUIT\r\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tvn;
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  // The process id in the name keeps runs going on at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("tvn-mail-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "peer");
  bench::SmtpPeer peer = bench::startSmtpPeer(dir / "peer");

  auto opened = Store::Open((dir / "data" / "talvenor.db").string());
  if (!opened) return 1;
  std::unique_ptr<Store> store = std::move(*opened);
  Config cfg;
  cfg.dataDir = (dir / "data").string();
  cfg.publicURL = "https://fb.example";
  auto server = Server::New(*store, std::move(cfg));
  (void)store->SetSetting("smtp", R"({"host":"127.0.0.1","port":)" + std::to_string(peer.port) +
                                      R"(,"user":"","from":"Shop <mail@shop.example>"})");
  (void)store->withConn([&](store::Conn& c) -> Result<void> {
    TRY(
        c.exec("INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
               "(1, 'Shop', 'k1', 1, 1)"));
    // One transaction around all the rows, as otherwise each insert would be committed on its own.
    TRY(c.exec("BEGIN"));
    for (int i = 0; i < count; ++i) {
      std::string rid = "r_";
      // Writes i in base 26, lowest digit first, padded with 'a' to 16 letters: 0 gives
      // r_aaaaaaaaaaaaaaaa, 28 gives r_cbaaaaaaaaaaaaaa. No two values of i share an id.
      for (int k = 0, v = i; k < 16; ++k, v /= 26) rid += static_cast<char>('a' + v % 26);
      TRY(
          c.exec("INSERT INTO reports (id, project_id, kind, name, comment, email, lang, "
                 "tester_status, created_at) VALUES (?, 1, 'bug', 'n', 'c', 't@example.org', "
                 "'de', 'done', 1)",
                 rid));
      TRY(
          c.exec("INSERT INTO mail_queue (report_id, project_id, kind, to_addr, next_at, "
                 "created_at) VALUES (?, 1, 'done', 't@example.org', 1, 1)",
                 rid));
    }
    TRY(c.exec("COMMIT"));
    return {};
  });

  // The same message the worker sends, for the reference.
  MailJob job;
  // The id the loop above makes for i = 0, so the job names a seeded report.
  job.report_id = "r_aaaaaaaaaaaaaaaa";
  job.kind = "done";
  job.to = "t@example.org";
  auto message = server->mail().composeTesterMail(job);
  const std::string data = message ? smtp::buildMail("Shop <mail@shop.example>", *message,
                                                     std::chrono::system_clock::now())
                                   : std::string("Subject: x\r\n\r\nx");

  const auto plainStart = Clock::now();
  plainClient(peer.port, data, count);
  const double plainSecs = std::chrono::duration<double>(Clock::now() - plainStart).count();

  // Our client alone, without the queue, composition or settings.
  const auto clientStart = Clock::now();
  for (int i = 0; i < count; ++i)
    (void)smtp::send(smtp::Server{"127.0.0.1", peer.port, "", ""},
                     smtp::Envelope{"mail@shop.example", "t@example.org"}, data);
  const double clientSecs = std::chrono::duration<double>(Clock::now() - clientStart).count();

  const auto workerStart = Clock::now();
  std::int64_t sent = 0;
  // A pass returns how many mails it sent; passes repeat until one returns 0.
  for (std::int64_t n; (n = server->mail().ProcessMail({})) > 0;) sent += n;
  const double workerSecs = std::chrono::duration<double>(Clock::now() - workerStart).count();

  bench::stopSmtpPeer(peer);
  (void)store->Close();
  fs::remove_all(dir);
  std::printf("plain client: %d mails in %.2f s, %.0f mails/s\n", count, plainSecs,
              count / plainSecs);
  std::printf("smtp client:  %d mails in %.2f s, %.0f mails/s\n", count, clientSecs,
              count / clientSecs);
  std::printf("mail worker:  %lld mails in %.2f s, %.0f mails/s\n", static_cast<long long>(sent),
              workerSecs, sent / workerSecs);
  // Both sent count mails, so the ratio of rates reduces to the times swapped: 10 s plain and 12.5
  // s client give 0.80.
  std::printf("client / plain throughput: %.2f\n", plainSecs / clientSecs);
  // The worker's rate uses sent, which can differ from count, so here the count does not cancel
  // out.
  std::printf("worker / plain throughput: %.2f\n", (sent / workerSecs) / (count / plainSecs));
  return sent == count ? 0 : 1;
}
