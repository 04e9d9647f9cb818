#pragma once
// A bound on the pixels that renderings hold decoded at the same time, and on
// how many run at once: one request for a huge picture must not become dozens
// of picture-sized buffers when it is repeated in parallel.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tvn::image {

class PixelBudget {
 public:
  PixelBudget(std::int64_t pixels, int renderings) : total_(pixels), slots_(renderings) {}
  PixelBudget(const PixelBudget&) = delete;
  PixelBudget& operator=(const PixelBudget&) = delete;

  // Held while a rendering runs; gives its share back when it ends.
  class Lease {
   public:
    Lease(PixelBudget* budget, std::int64_t pixels) : budget_(budget), pixels_(pixels) {}
    Lease(Lease&& o) noexcept : budget_(std::exchange(o.budget_, nullptr)), pixels_(o.pixels_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (budget_) budget_->give(pixels_);
    }

   private:
    PixelBudget* budget_;
    std::int64_t pixels_;
  };

  // A lease for that many pixels (at most the whole budget), waiting up to
  // `wait` for running renderings to end; nullopt when none ended in time.
  std::optional<Lease> take(std::int64_t pixels, std::chrono::milliseconds wait);

  std::int64_t available() {
    std::lock_guard lock(mu_);
    return total_ - used_;
  }

 private:
  void give(std::int64_t pixels);

  std::mutex mu_;
  std::condition_variable cv_;
  const std::int64_t total_;
  const int slots_;
  std::int64_t used_ = 0;
  int running_ = 0;
};

}  // namespace tvn::image
