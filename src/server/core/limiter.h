#pragma once
// Shared abuse guards: a sliding-window hit counter (ReportLimiter), a
// counter of concurrently held slots (Inflight) with its lease, the sign-in
// failure counter (LoginLimiter) and hashKey, which turns texts into a short fixed-size key.
// Nothing is stored on disk.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tvn {

using TimePoint = std::chrono::system_clock::time_point;
using NowFunc = std::function<TimePoint()>;

// 24 lower-case hex characters: the first 12 bytes of the SHA-256 of the
// parts joined by zero bytes.
std::string hashKey(const std::vector<std::string_view>& parts);

// Time-ordered hits per hashed key, for the sliding-window limiters below.
// Not locked: each limiter guards its own.
class HitWindows {
 public:
  // The key's hits at or after cutoff; older ones are dropped, and a key left
  // without hits is removed.
  std::size_t count(const std::string& hashed, TimePoint cutoff);
  void add(const std::string& hashed, TimePoint at);
  // Removes every key without a hit at or after cutoff.
  void sweep(TimePoint cutoff);
  std::size_t size() const { return hits_.size(); }

 private:
  std::unordered_map<std::string, std::vector<TimePoint>> hits_;  // key: 12 hash bytes
};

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
  HitWindows hits_;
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

// One slot of an Inflight held for a scope: released when the lease ends.
class SlotLease {
 public:
  // Takes a slot of key when fewer than maximum are held; nullopt otherwise.
  static std::optional<SlotLease> take(Inflight& slots, std::string key, int maximum);
  SlotLease(SlotLease&& other) noexcept
      : slots_(std::exchange(other.slots_, nullptr)), key_(std::move(other.key_)) {}
  SlotLease& operator=(SlotLease&&) = delete;
  ~SlotLease() {
    if (slots_) slots_->release(key_);
  }

 private:
  SlotLease(Inflight& slots, std::string key) : slots_(&slots), key_(std::move(key)) {}
  Inflight* slots_;
  std::string key_;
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
  NowFunc now_;
  std::mutex mu_;
  HitWindows fails_;
};

}  // namespace tvn
