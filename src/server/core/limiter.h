#pragma once
// Shared abuse guards: a sliding-window hit counter (ReportLimiter), a
// counter of concurrently held slots (Inflight), the sign-in failure counter
// (LoginLimiter) and hashKey, which turns texts into a short fixed-size key.
// Nothing is stored on disk.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tvn {

using TimePoint = std::chrono::system_clock::time_point;
using NowFunc = std::function<TimePoint()>;

// 24 lower-case hex characters: the first 12 bytes of the SHA-256 of the
// parts joined by zero bytes.
std::string hashKey(const std::vector<std::string_view>& parts);

// Hits per key inside a 10-minute window. The limit belongs to each call.
// Keys are kept hashed, so every stored key has the same small size.
class ReportLimiter {
 public:
  static constexpr std::chrono::seconds kWindow{600};
  static constexpr std::size_t kSweepAbove = 20000;

  // Admits and records a hit when fewer than `limit` admitted hits of the key
  // lie inside the window ending at now; a refused hit is not recorded.
  bool allow(std::string_view key, TimePoint now, int limit);
  // True when at least `limit` hits lie inside the window; changes nothing.
  bool blocked(std::string_view key, TimePoint now, int limit);
  std::size_t size();  // keys held

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<TimePoint>> hits_;  // key: 12 hash bytes
  std::size_t sweepAt_ = kSweepAbove;  // sweep once the map holds more keys than this
};

// Slots taken per key. Every successful acquire needs exactly one release.
class Inflight {
 public:
  bool acquire(const std::string& key, int maximum);
  // Gives back one slot; a key without a taken slot is left alone.
  void release(const std::string& key);
  int held(const std::string& key);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, int> n_;
};

// Failed sign-ins (and setups, password changes) per key inside 15 minutes.
// Keys are kept hashed, so a long user name cannot grow the map's memory.
class LoginLimiter {
 public:
  static constexpr std::chrono::seconds kWindow{900};
  static constexpr std::size_t kSweepAbove = 10000;

  explicit LoginLimiter(NowFunc now = [] { return std::chrono::system_clock::now(); });

  // True when the key has at least `threshold` failures inside the window.
  bool blockedN(std::string_view key, int threshold);
  // Records one failure now.
  void fail(std::string_view key);
  std::size_t size();  // keys held

 private:
  // The key's failures inside the window; drops the key when none remain.
  // Caller holds mu_.
  const std::vector<TimePoint>* recent(const std::string& hashed, TimePoint cutoff);

  NowFunc now_;
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<TimePoint>> fails_;  // key: 12 hash bytes
};

}  // namespace tvn
