#include "server/core/limiter.h"

#include <algorithm>

#include "base/codec.h"
#include "base/crypto.h"

namespace tvn {
namespace {

constexpr std::size_t kKeyHashBytes = 12;

// The raw form of hashKey: hex would double the bytes kept per key.
std::string rawKey(std::string_view key) { return crypto::sha256(key).substr(0, kKeyHashBytes); }

// Drops the leading entries strictly before the cutoff (the list is in time order).
void dropBefore(std::vector<TimePoint>& list, TimePoint cutoff) {
  const auto keep =
      std::find_if(list.begin(), list.end(), [&](TimePoint t) { return t >= cutoff; });
  list.erase(list.begin(), keep);
}

}  // namespace

std::string hashKey(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined.push_back('\0');
    joined += parts[i];
  }
  return codec::hexEncode(rawKey(joined));
}

std::size_t HitWindows::count(const std::string& hashed, TimePoint cutoff) {
  const auto it = hits_.find(hashed);
  if (it == hits_.end()) return 0;
  dropBefore(it->second, cutoff);
  if (it->second.empty()) {
    hits_.erase(it);
    return 0;
  }
  return it->second.size();
}

void HitWindows::add(const std::string& hashed, TimePoint at) { hits_[hashed].push_back(at); }

void HitWindows::sweep(TimePoint cutoff) {
  std::erase_if(hits_, [&](const auto& entry) {
    return entry.second.empty() || entry.second.back() < cutoff;
  });
}

bool ReportLimiter::allow(std::string_view key, TimePoint now, int limit) {
  const std::string hashed = rawKey(key);
  const TimePoint cutoff = now - kWindow;
  std::lock_guard lock(mu_);
  if (limit <= 0 || hits_.count(hashed, cutoff) >= static_cast<std::size_t>(limit)) return false;
  hits_.add(hashed, now);
  if (hits_.size() > sweepAt_) {
    hits_.sweep(cutoff);
    // With many live keys a walk on every hit would cost the whole map each
    // time; waiting until the map doubles keeps memory within twice the live
    // keys at a constant cost per hit. Dropping only stale keys, the sweep
    // never changes a decision.
    sweepAt_ = std::max(kSweepAbove, 2 * hits_.size());
  }
  return true;
}

bool ReportLimiter::blocked(std::string_view key, TimePoint now, int limit) {
  const std::string hashed = rawKey(key);
  std::size_t count = 0;
  {
    std::lock_guard lock(mu_);
    count = hits_.count(hashed, now - kWindow);
  }
  return limit <= 0 || count >= static_cast<std::size_t>(limit);
}

std::size_t ReportLimiter::size() {
  std::lock_guard lock(mu_);
  return hits_.size();
}

bool Inflight::acquire(const std::string& key, int maximum) {
  std::lock_guard lock(mu_);
  const auto it = n_.find(key);
  const int count = it == n_.end() ? 0 : it->second;
  if (count >= maximum) return false;
  n_[key] = count + 1;
  return true;
}

void Inflight::release(const std::string& key) {
  std::lock_guard lock(mu_);
  const auto it = n_.find(key);
  if (it == n_.end()) return;
  if (it->second > 1) {
    --it->second;
  } else {
    n_.erase(it);
  }
}

int Inflight::held(const std::string& key) {
  std::lock_guard lock(mu_);
  const auto it = n_.find(key);
  return it == n_.end() ? 0 : it->second;
}

std::optional<SlotLease> SlotLease::take(Inflight& slots, std::string key, int maximum) {
  if (!slots.acquire(key, maximum)) return std::nullopt;
  return SlotLease(slots, std::move(key));
}

LoginLimiter::LoginLimiter(NowFunc now) : now_(std::move(now)) {}

bool LoginLimiter::blockedN(std::string_view key, int threshold) {
  const std::string hashed = rawKey(key);
  std::lock_guard lock(mu_);
  const std::size_t count = fails_.count(hashed, now_() - kWindow);
  return threshold <= 0 || count >= static_cast<std::size_t>(threshold);
}

void LoginLimiter::fail(std::string_view key) {
  const std::string hashed = rawKey(key);
  std::lock_guard lock(mu_);
  const TimePoint now = now_();
  const TimePoint cutoff = now - kWindow;
  fails_.count(hashed, cutoff);
  fails_.add(hashed, now);
  if (fails_.size() > kSweepAbove) fails_.sweep(cutoff);
}

std::size_t LoginLimiter::size() {
  std::lock_guard lock(mu_);
  return fails_.size();
}

}  // namespace tvn
