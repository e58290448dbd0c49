#include "core/jobs/clock.hpp"

#include <algorithm>

#include <asio/steady_timer.hpp>

#include "core/base/runtime.hpp"
#include "core/platform/os.hpp"

namespace ferrow_core {

LocalTime Clock::local_now() const { return platform::local_time(now()); }

namespace {

class RealClock final : public Clock {
 public:
  explicit RealClock(Runtime& runtime) : runtime_(runtime) {}
  time_point now() const override { return std::chrono::system_clock::now(); }
  void after(std::chrono::nanoseconds d, std::function<void()> fn) override {
    auto timer = std::make_shared<asio::steady_timer>(runtime_.workers(), d);
    timer->async_wait([timer, fn = std::move(fn)](const std::error_code& error) {
      if (!error) fn();
    });
  }

 private:
  Runtime& runtime_;
};

}  // namespace

std::shared_ptr<Clock> real_clock(Runtime& runtime) { return std::make_shared<RealClock>(runtime); }

ManualClock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::after(std::chrono::nanoseconds d, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  waits_.push_back({now_ + std::chrono::duration_cast<time_point::duration>(d), next_order_++, std::move(fn)});
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  const auto end = now() + std::chrono::duration_cast<time_point::duration>(d);
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      auto next = std::min_element(waits_.begin(), waits_.end(), [](const Wait& a, const Wait& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (next == waits_.end() || next->due > end) {
        now_ = std::max(now_, end);
        return;
      }
      now_ = std::max(now_, next->due);
      fn = std::move(next->fn);
      waits_.erase(next);
    }
    fn();
  }
}

std::size_t ManualClock::pending() const {
  std::lock_guard lock(mutex_);
  return waits_.size();
}

}  // namespace ferrow_core
