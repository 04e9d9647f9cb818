// Sustained error intake: automatic error reports of 10 to 50 KB through the
// public error route (Server::ServeHTTP, multipart reading, filtering,
// fingerprints, context cleaning and RecordError on a real SQLite file) from
// several threads, over many projects, senders and distinct errors so that no
// rate limit refuses (a sender finding all upload slots taken is answered
// "busy" and tries again after 2 ms, doubling up to 64 ms; each try counts
// against the sender's limit, so with more threads than slots a few senders
// meet it: counted as limited, not as failures). Printed: occurrences per
// second, p50/p99 latency, and the raw SQLite rate of one 20 KB row per
// committed transaction measured in the same run from the same number of
// threads, with the ratio of the two. One row per number of sending threads,
// each on a fresh store and server.
// TVN_BENCH_EVENTS sets the number of occurrences (default 20000),
// TVN_BENCH_THREADS the thread counts, comma-separated (default 4, 32 and the
// size of the server's worker pool on this machine, since in production every
// pool thread can be inside this handler).
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/body_reader.h"
#include "server/all/server.h"
#include "store/all/store.h"
#include "store/projects/project.h"

namespace {

using namespace tvn;
using Clock = std::chrono::steady_clock;

constexpr int kProjects = 50;
constexpr int kSenders = 4000;
constexpr int kErrorsPerProject = 40;
const std::string kBoundary = "----benchBoundary";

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

struct Event {
  int project;
  std::string origin;
  std::string sender;
  std::string body;
};

// The context as the widget sends it: console lines, a few requests, steps and
// earlier errors, filled with console lines up to the size. Every entry is
// valid, so the cleaned context that is stored is as large as its windows allow.
std::string errorBody(int project, int error, int size) {
  std::string context = R"j("network":[)j";
  for (int k = 0; k < 5; ++k)
    context += fmt::format(
        R"j({}{{"t":{},"type":"fetch","method":"GET","url":"https://site{}.test/api/items/{}?page={}",)j"
        R"j("status":200,"duration":{}}})j",
        k ? "," : "", 1700000000000 + k, project, error * 10 + k, k, 20 + k);
  context += R"j(],"steps":[)j";
  for (int k = 0; k < 5; ++k)
    context += fmt::format(
        R"j({}{{"t":{},"type":"click","text":"Add to cart","selector":"#cart > button.add:nth-child({})","tag":"button"}})j",
        k ? "," : "", 1700000000100 + k, k + 1);
  context +=
      R"j(],"errors":[{"t":1700000000200,"kind":"error","message":"ReferenceError: y is not defined",)j"
      R"j("stack":"ReferenceError: y is not defined\n    at f (https://site.test/a.js?v=1:1:2)"}],"console":[)j";
  for (int k = 0; context.size() < static_cast<std::size_t>(size); ++k)
    context += fmt::format(
        R"j({}{{"t":{},"level":"{}","text":"step {} of checkout flow in module {}: cart has {} items, total {}.{:02} EUR"}})j",
        k ? "," : "", 1700000000300 + k, k % 7 ? "log" : "warn", k, error, k % 9, k * 3, k % 100);
  const std::string json = fmt::format(
      R"j({{"kind":"error","message":"TypeError: cannot read properties of undefined",)j"
      R"j("stack":"TypeError: x\n    at mod{1} (https://site{0}.test/assets/mod{1}-a1b2c3d4.js:1:{2})\n)j"
      R"j(    at run (https://site{0}.test/assets/vendor.js:2:10)","url":"https://site{0}.test/cart?item=3",)j"
      R"j("title":"Cart","release":"1.{3}","session":"sess{4}","viewport_width":1280,"viewport_height":800,)j"
      R"j("language":"de-DE","context":{{{5}]}}}})j",
      project, error, 100 + error, error % 5, error % 97, context);
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"error\"\r\n\r\n" + json +
         "\r\n--" + kBoundary + "--\r\n";
}

std::vector<double> percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) { return v[std::min(v.size() - 1, std::size_t(p * v.size()))]; };
  return {at(0.50), at(0.99)};
}

std::string tempDir() {
  std::string dir = (std::filesystem::temp_directory_path() / "tvn-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  return dir;
}

// One 20 KB row per transaction from `threads` threads on a store's connection.
double rawCommitsPerSecond(int rows, int nThreads) {
  const std::string dir = tempDir();
  auto store = Store::Open(dir + "/raw.db");
  if (!store) std::abort();
  (void)(*store)->withConn([](store::Conn& c) {
    return c.execScript("CREATE TABLE raw (id INTEGER PRIMARY KEY, data TEXT NOT NULL)");
  });
  const std::string row(20 * 1024, 'r');
  std::atomic<int> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; ++t)
    threads.emplace_back([&] {
      while (next.fetch_add(1) < rows) {
        auto tx = (*store)->begin();
        if (!tx || !tx->conn().exec("INSERT INTO raw (data) VALUES (?)", row) || !tx->commit())
          std::abort();
      }
    });
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  (void)(*store)->Close();
  std::filesystem::remove_all(dir);
  return rows / secs;
}

// The worker pool of http::Server when its size is left to the machine.
int poolSize() {
  const int hw = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  return std::max(8, 2 * hw) + 32;
}

std::vector<int> threadCounts() {
  std::vector<int> out;
  if (const char* env = std::getenv("TVN_BENCH_THREADS")) {
    std::stringstream in(env);
    for (std::string item; std::getline(in, item, ',');)
      if (const int n = std::atoi(item.c_str()); n > 0) out.push_back(n);
  }
  if (out.empty()) out = {4, 32, poolSize()};
  return out;
}

struct Intake {
  double perSecond = 0;
  double p50 = 0, p99 = 0;
  std::string stored;
  int failed = 0;
  int busy = 0;     // answers "report.busy", each tried again
  int limited = 0;  // answers 429: the sender's own limit, which retries can meet
};

// All events through a fresh store and server from nThreads threads.
Intake runIntake(const std::vector<Event>& events, int nThreads) {
  const int total = static_cast<int>(events.size());
  const std::string dir = tempDir();
  auto store = Store::Open(dir + "/talvenor.db");
  if (!store) std::abort();
  std::vector<std::string> keys;
  for (int p = 0; p < kProjects; ++p) {
    Project pr = newProject();
    pr.name = fmt::format("Site {}", p);
    pr.origins = {fmt::format("https://site{}.test", p)};
    pr.features.error_capture = true;
    if (!(*store)->CreateProject(pr)) std::abort();
    keys.push_back(pr.key);
  }
  Config cfg;
  cfg.dataDir = dir;
  auto server = Server::New(**store, cfg);

  std::vector<std::vector<double>> lat(nThreads);
  std::atomic<int> next{0}, failed{0}, busy{0}, limited{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i; (i = next.fetch_add(1)) < total;) {
        const Event& e = events[i];
        const auto t0 = Clock::now();
        // More senders than upload slots: a refused sender tries again, as the
        // widget would, and the occurrence's latency runs until it is taken.
        std::chrono::milliseconds backoff{2};
        for (;;) {
          http::Request r;
          r.method = "POST";
          r.target = r.rawPath = r.path = "/api/v1/public/projects/" + keys[e.project] + "/errors";
          r.remoteIP = "127.0.0.1";
          r.headers.add("Host", "talvenor.test");
          r.headers.add("Content-Type", "multipart/form-data; boundary=" + kBoundary);
          r.headers.add("X-Forwarded-For", e.sender);
          r.headers.add("Origin", e.origin);
          StringBody body(e.body);
          r.body = &body;
          http::Response w;
          server->ServeHTTP(w, r);
          if (w.status() == 503) {
            busy.fetch_add(1);
            std::this_thread::sleep_for(backoff);
            backoff = std::min(backoff * 2, std::chrono::milliseconds(64));
            continue;
          }
          if (w.status() == 429) {
            limited.fetch_add(1);
            break;
          }
          if (w.status() != 204 && failed.fetch_add(1) < 3)
            std::fprintf(stderr, "status %d: %s\n", w.status(), std::string(w.body()).c_str());
          break;
        }
        lat[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  const auto p = percentiles(all);
  Intake out;
  out.perSecond = total / secs;
  out.p50 = p[0];
  out.p99 = p[1];
  out.failed = failed.load();
  out.busy = busy.load();
  out.limited = limited.load();
  auto n = (*store)->withConn([](store::Conn& c) -> Result<std::int64_t> {
    auto row = TRY(c.queryRow("SELECT COALESCE(SUM(count), 0) FROM error_groups"));
    return row.int64(0);
  });
  out.stored = n ? std::to_string(*n) : std::string("?");
  server.reset();
  (void)(*store)->Close();
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace

int main() {
  const char* env = std::getenv("TVN_BENCH_EVENTS");
  const int total = env ? std::atoi(env) : 20000;
  std::vector<Event> events;
  events.reserve(total);
  std::uint64_t bytes = 0;
  for (int i = 0; i < total; ++i) {
    const int project = i % kProjects;
    const int error = (i / kProjects) % kErrorsPerProject;
    const int size = 10 * 1024 + (i * 7919) % (40 * 1024);
    events.push_back(
        {project, fmt::format("https://site{}.test", project),
         fmt::format("10.{}.{}.{}", (i % kSenders) / 65536, ((i % kSenders) / 256) % 256, i % 256),
         errorBody(project, error, size)});
    bytes += events.back().body.size();
  }
  std::printf("error intake: %d occurrences, %.1f KB average\n", total, bytes / 1024.0 / total);
  std::printf("%8s %10s %9s %9s %10s %6s %s\n", "threads", "occ/s", "p50 ms", "p99 ms", "raw/s",
              "ratio", "recorded/failed/busy/limited");
  bool ok = true;
  for (const int n : threadCounts()) {
    const Intake in = runIntake(events, n);
    const double raw = rawCommitsPerSecond(std::min(total, 20000), n);
    std::printf("%8d %10.0f %9.2f %9.2f %10.0f %6.2f %s/%d/%d/%d\n", n, in.perSecond, in.p50,
                in.p99, raw, in.perSecond / raw, in.stored.c_str(), in.failed, in.busy, in.limited);
    std::fflush(stdout);
    ok = ok && in.failed == 0;
  }
  return ok ? 0 : 1;
}
