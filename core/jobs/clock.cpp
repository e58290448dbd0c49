/*
 * Gives the jobs their time and their waits. One clock adds a fixed offset to the system time and
 * waits on asio timers; the other keeps its time in a variable and runs due callbacks inside
 * advance(). Local time and milliseconds are derived from the virtual now(), so they follow
 * whichever clock is in use.
 */
#include "core/jobs/clock.hpp"

#include <algorithm>

#include <asio/steady_timer.hpp>

#include "core/base/runtime.hpp"
#include "core/os/os.hpp"

namespace ferrow_core {

LocalTime Clock::local_now() const { return platform::local_time(now()); }

std::int64_t Clock::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

namespace {

class RealClock final : public Clock {
 public:
  // The offset is taken once. With a start of 10:00 while the system reads 12:00 it is minus two
  // hours, so at 12:05 the clock reads 10:05.
  RealClock(Runtime& runtime, std::optional<time_point> start)
      : runtime_(runtime), offset_(start ? *start - std::chrono::system_clock::now() : time_point::duration{}) {}
  time_point now() const override { return std::chrono::system_clock::now() + offset_; }
  void after(std::chrono::nanoseconds d, std::function<void()> fn) override {
    // The handler holds the timer itself, because destroying a timer cancels its wait. The steady
    // timer is not moved by changes to the system time.
    auto timer = std::make_shared<asio::steady_timer>(runtime_.workers(), d);
    timer->async_wait([timer, fn = std::move(fn)](const std::error_code& error) {
      if (!error) fn();
    });
  }

 private:
  Runtime& runtime_;
  time_point::duration offset_;
};

// Does no bounds check: the caller must make sure that from + count lies within the text. Signs
// and spaces are refused.
bool digits(std::string_view text, std::size_t from, std::size_t count, int& out) {
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::shared_ptr<Clock> real_clock(Runtime& runtime, std::optional<Clock::time_point> start) {
  return std::make_shared<RealClock>(runtime, start);
}

std::optional<Clock::time_point> parse_utc_instant(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses days the calendar lacks, such as 30 February.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

ManualClock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::after(std::chrono::nanoseconds d, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // The order number breaks ties, so waits due at the same moment run in the order they were
  // added.
  waits_.push_back({now_ + std::chrono::duration_cast<time_point::duration>(d), next_order_++, std::move(fn)});
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  // The end is fixed before any wait runs. Advancing 60 s with a wait at 30 s runs it at 30; if it
  // adds another 30 s wait, that one is due at 60 and still runs in this call.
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
      // A callback may have advanced the clock past this due time, and max keeps time from going
      // back.
      now_ = std::max(now_, next->due);
      fn = std::move(next->fn);
      waits_.erase(next);
    }
    // Runs without the lock, as fn may call now(), after() or advance(), which take it. The wait
    // is already erased, so a nested advance() cannot run it twice.
    fn();
  }
}

std::size_t ManualClock::pending() const {
  std::lock_guard lock(mutex_);
  return waits_.size();
}

}  // namespace ferrow_core
