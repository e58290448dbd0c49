#pragma once
// The request budget of one upstream: a token bucket, and the pauses the upstream asks for with 429.
#include <chrono>
#include <mutex>

namespace duskreel_service::upstream {

class RequestBudget {
 public:
  using Clock = std::chrono::steady_clock;

  RequestBudget(double per_second, int burst);

  // Waits for a token; false at once when none can come before `limit` (no wait that is bound to fail).
  bool take(Clock::time_point limit);
  // No request starts before `until`, and none in a burst when it ends.
  void pause_until(Clock::time_point until);

 private:
  void refill(Clock::time_point now);

  std::mutex mutex_;
  const double per_second_;
  const double burst_;
  double tokens_;           // at stamp_; below zero: tokens promised to requests that wait for them
  Clock::time_point stamp_;  // now, or the end of a pause
  Clock::time_point paused_until_;
};

}  // namespace duskreel_service::upstream
