/*
 * Admits work while both a running slot and enough pixels are free. take waits on the condition
 * variable for that, and give returns the share under the same mutex.
 */
#include "image/budget.h"

#include <algorithm>

namespace tvn::image {

std::optional<PixelBudget::Lease> PixelBudget::take(std::int64_t pixels,
                                                    std::chrono::milliseconds wait) {
  // A request above total_ is cut to it, or the wait could never succeed.
  pixels = std::clamp<std::int64_t>(pixels, 0, total_);
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, wait, [&] { return running_ < slots_ && used_ + pixels <= total_; }))
    return std::nullopt;
  ++running_;
  used_ += pixels;
  return Lease(this, pixels);
}

void PixelBudget::give(std::int64_t pixels) {
  {
    std::lock_guard lock(mu_);
    --running_;
    used_ -= pixels;
  }
  // Waiters ask for different amounts, so all of them recheck.
  cv_.notify_all();
}

}  // namespace tvn::image
