/*
 * Hands out and takes back shares of a fixed capacity under one mutex.
 */
#include "base/admission.h"

#include <algorithm>

namespace tvn {

std::optional<Admission::Lease> Admission::take(std::int64_t weight,
                                                std::chrono::milliseconds wait) {
  // With capacity 10, a weight of 50 becomes 10; otherwise it could never fit.
  weight = std::clamp<std::int64_t>(weight, 0, capacity_);
  std::unique_lock lock(mu_);
  if (waiting_ > 0 || !fits(weight)) {
    if (wait <= std::chrono::milliseconds(0) || waiting_ >= waiters_) return std::nullopt;
    ++waiting_;
    const bool room = cv_.wait_for(lock, wait, [&] { return fits(weight); });
    --waiting_;
    if (!room) return std::nullopt;
  }
  ++running_;
  used_ += weight;
  return Lease(this, weight);
}

void Admission::give(std::int64_t weight, bool ends) {
  {
    std::lock_guard lock(mu_);
    if (ends) --running_;
    used_ -= weight;
  }
  // Wakes all, since the freed room may suit only some waiters' weights.
  cv_.notify_all();
}

}  // namespace tvn
