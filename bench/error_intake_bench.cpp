// Sustained error intake: automatic error reports of 10 to 50 KB through the
// public error route (Server::ServeHTTP, multipart reading, filtering,
// fingerprints, context cleaning and RecordError on a real SQLite file) from
// several threads, over many projects, senders and distinct errors so that no
// limit refuses. Printed: occurrences per second, p50/p99 latency, and the
// raw SQLite rate of one 20 KB row per committed transaction measured in the
// same run from the same number of threads, with the ratio of the two.
// TVN_BENCH_EVENTS sets the number of occurrences (default 20000).
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

constexpr int kThreads = 4;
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
  std::string key;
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

// One 20 KB row per transaction from kThreads threads on a store's connection.
double rawCommitsPerSecond(int rows) {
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
  for (int t = 0; t < kThreads; ++t)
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

}  // namespace

int main() {
  const char* env = std::getenv("TVN_BENCH_EVENTS");
  const int total = env ? std::atoi(env) : 20000;
  const std::string dir = tempDir();
  auto store = Store::Open(dir + "/talvenor.db");
  if (!store) return 1;
  std::vector<std::string> keys;
  for (int p = 0; p < kProjects; ++p) {
    Project pr = newProject();
    pr.name = fmt::format("Site {}", p);
    pr.origins = {fmt::format("https://site{}.test", p)};
    pr.features.error_capture = true;
    if (!(*store)->CreateProject(pr)) return 1;
    keys.push_back(pr.key);
  }
  Config cfg;
  cfg.dataDir = dir;
  auto server = Server::New(**store, cfg);

  std::vector<Event> events;
  events.reserve(total);
  std::uint64_t bytes = 0;
  for (int i = 0; i < total; ++i) {
    const int project = i % kProjects;
    const int error = (i / kProjects) % kErrorsPerProject;
    const int size = 10 * 1024 + (i * 7919) % (40 * 1024);
    events.push_back(
        {keys[project], fmt::format("https://site{}.test", project),
         fmt::format("10.{}.{}.{}", (i % kSenders) / 65536, ((i % kSenders) / 256) % 256, i % 256),
         errorBody(project, error, size)});
    bytes += events.back().body.size();
  }

  std::vector<std::vector<double>> lat(kThreads);
  std::atomic<int> next{0}, failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i; (i = next.fetch_add(1)) < total;) {
        const Event& e = events[i];
        http::Request r;
        r.method = "POST";
        r.target = r.rawPath = r.path = "/api/v1/public/projects/" + e.key + "/errors";
        r.remoteIP = "127.0.0.1";
        r.headers.add("Host", "talvenor.test");
        r.headers.add("Content-Type", "multipart/form-data; boundary=" + kBoundary);
        r.headers.add("X-Forwarded-For", e.sender);
        r.headers.add("Origin", e.origin);
        StringBody body(e.body);
        r.body = &body;
        http::Response w;
        const auto t0 = Clock::now();
        server->ServeHTTP(w, r);
        lat[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (w.status() != 204) {
          if (failed.fetch_add(1) < 3)
            std::fprintf(stderr, "status %d: %s\n", w.status(), std::string(w.body()).c_str());
        }
      }
    });
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  const auto p = percentiles(all);
  const double occ = total / secs;
  const std::string stored = [&] {
    auto n = (*store)->withConn([](store::Conn& c) -> Result<std::int64_t> {
      auto row = TRY(c.queryRow("SELECT COALESCE(SUM(count), 0) FROM error_groups"));
      return row.int64(0);
    });
    return n ? std::to_string(*n) : std::string("?");
  }();
  server.reset();
  (void)(*store)->Close();
  std::filesystem::remove_all(dir);

  const double raw = rawCommitsPerSecond(std::min(total, 20000));
  std::printf(
      "error intake: %d occurrences (%s recorded, %d refused), %.1f KB average, %d threads\n",
      total, stored.c_str(), failed.load(), bytes / 1024.0 / total, kThreads);
  std::printf("  %.0f occurrences/s, p50 %.2f ms, p99 %.2f ms\n", occ, p[0], p[1]);
  std::printf("raw SQLite: %.0f commits/s of one 20 KB row\n", raw);
  std::printf("intake / raw commit rate: %.2f\n", occ / raw);
  return failed.load() == 0 ? 0 : 1;
}
