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

bool ReportLimiter::allow(std::string_view key, TimePoint now, int limit) {
  const std::string hashed = rawKey(key);
  const TimePoint cutoff = now - kWindow;
  std::lock_guard lock(mu_);
  std::vector<TimePoint>& list = hits_[hashed];
  dropBefore(list, cutoff);
  if (limit <= 0 || list.size() >= static_cast<std::size_t>(limit)) {
    if (list.empty()) hits_.erase(hashed);  // a refused first hit leaves no key behind
    return false;
  }
  list.push_back(now);
  if (hits_.size() > sweepAt_) {
    std::erase_if(hits_, [&](const auto& entry) {
      return entry.second.empty() || entry.second.back() < cutoff;
    });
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
  const TimePoint cutoff = now - kWindow;
  std::size_t count = 0;
  {
    std::lock_guard lock(mu_);
    const auto it = hits_.find(hashed);
    if (it != hits_.end()) {
      count = static_cast<std::size_t>(std::count_if(it->second.begin(), it->second.end(),
                                                     [&](TimePoint t) { return t >= cutoff; }));
    }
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

LoginLimiter::LoginLimiter(NowFunc now) : now_(std::move(now)) {}

const std::vector<TimePoint>* LoginLimiter::recent(const std::string& hashed, TimePoint cutoff) {
  const auto it = fails_.find(hashed);
  if (it == fails_.end()) return nullptr;
  dropBefore(it->second, cutoff);
  if (it->second.empty()) {
    fails_.erase(it);
    return nullptr;
  }
  return &it->second;
}

bool LoginLimiter::blockedN(std::string_view key, int threshold) {
  const std::string hashed = rawKey(key);
  std::lock_guard lock(mu_);
  const std::vector<TimePoint>* list = recent(hashed, now_() - kWindow);
  const std::size_t count = list ? list->size() : 0;
  return threshold <= 0 || count >= static_cast<std::size_t>(threshold);
}

void LoginLimiter::fail(std::string_view key) {
  const std::string hashed = rawKey(key);
  std::lock_guard lock(mu_);
  const TimePoint now = now_();
  const TimePoint cutoff = now - kWindow;
  recent(hashed, cutoff);
  fails_[hashed].push_back(now);
  if (fails_.size() > kSweepAbove) {
    for (auto it = fails_.begin(); it != fails_.end();) {
      dropBefore(it->second, cutoff);
      it = it->second.empty() ? fails_.erase(it) : std::next(it);
    }
  }
}

std::size_t LoginLimiter::size() {
  std::lock_guard lock(mu_);
  return fails_.size();
}

}  // namespace tvn
