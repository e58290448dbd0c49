/*
 * Meters request starts with one mutex-guarded token balance that may go negative, so callers
 * reserve future tokens under the lock and sleep outside it.
 */
#include "service/upstream/request_budget.hpp"

#include <algorithm>
#include <thread>

namespace duskreel_service::upstream {

RequestBudget::RequestBudget(double per_second, int burst)
    : per_second_(per_second), burst_(burst), tokens_(burst), stamp_(Clock::now()) {}

void RequestBudget::refill(Clock::time_point now) {
  // During a pause stamp_ lies in the future, so nothing accrues until it ends.
  if (now <= stamp_) return;
  tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - stamp_).count() * per_second_);
  stamp_ = now;
}

bool RequestBudget::take(Clock::time_point limit) {
  std::unique_lock lock(mutex_);
  auto now = Clock::now();
  refill(now);
  // At 40 per second and 0 tokens this waits 25 ms; the balance becomes -1, so the next caller
  // waits 50 ms.
  const auto wait = std::chrono::duration<double>(std::max(0.0, 1.0 - tokens_) / per_second_);
  auto ready = std::max(stamp_ + std::chrono::duration_cast<Clock::duration>(wait), paused_until_);
  if (ready > limit) return false;
  tokens_ -= 1;  // this request's token, maybe one still to come
  while (ready > now) {
    lock.unlock();
    std::this_thread::sleep_until(ready);
    lock.lock();
    now = Clock::now();
    ready = std::max(ready, paused_until_);  // a pause that began while this request waited
    if (ready > limit) return false;
  }
  return true;
}

void RequestBudget::pause_until(Clock::time_point until) {
  std::lock_guard lock(mutex_);
  refill(Clock::now());
  paused_until_ = std::max(paused_until_, until);
  if (stamp_ < until) {
    stamp_ = until;
    // Leaves at most one token for the pause's end; a debt stays.
    tokens_ = std::min(tokens_, 1.0);
  }
}

}  // namespace duskreel_service::upstream
