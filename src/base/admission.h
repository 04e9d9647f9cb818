#pragma once
// Room for a bounded amount of work at once: at most `holders` leases whose
// weights add up to at most `capacity`. Work that finds no room may wait for
// it, but only `waiters` at a time and each for a limited time; the rest are
// turned away at once, so a flood of requests ties up no more threads than
// those that run and those few that wait. Waiters go before newcomers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tvn {

class Admission {
 public:
  Admission(std::int64_t capacity, int holders, int waiters)
      : capacity_(capacity), holders_(holders), waiters_(waiters) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // Held while the work runs; gives its share back when it ends.
  class Lease {
   public:
    Lease(Lease&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)), weight_(o.weight_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (gate_) gate_->give(weight_, true);
    }
    // Gives back what the work turned out not to need (a weight above the
    // lease's own is ignored).
    void shrinkTo(std::int64_t weight) {
      if (!gate_ || weight >= weight_ || weight < 0) return;
      gate_->give(weight_ - weight, false);
      weight_ = weight;
    }

   private:
    friend class Admission;
    Lease(Admission* gate, std::int64_t weight) : gate_(gate), weight_(weight) {}
    Admission* gate_;
    std::int64_t weight_;
  };

  // A lease for that weight (at most the whole capacity), waiting up to `wait`
  // for room when a waiting place is free; nullopt when turned away.
  std::optional<Lease> take(std::int64_t weight, std::chrono::milliseconds wait);

  std::int64_t available() {
    std::lock_guard lock(mu_);
    return capacity_ - used_;
  }

 private:
  bool fits(std::int64_t weight) const {
    return running_ < holders_ && used_ + weight <= capacity_;
  }
  // Gives weight back, and the lease's place when it ends.
  void give(std::int64_t weight, bool ends);

  std::mutex mu_;
  std::condition_variable cv_;
  const std::int64_t capacity_;
  const int holders_;
  const int waiters_;
  std::int64_t used_ = 0;
  int running_ = 0;
  int waiting_ = 0;
};

}  // namespace tvn
