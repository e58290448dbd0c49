#pragma once
// Time as the background jobs see it. The program uses the real clock; tests drive a manual one.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/time.hpp"

namespace ferrow_core {

class Runtime;

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Calls fn once, d from now, on a worker of the runtime (or the test's own thread).
  virtual void after(std::chrono::nanoseconds d, std::function<void()> fn) = 0;
  LocalTime local_now() const;
  // now() in milliseconds since 1970, as the database stores times.
  std::int64_t now_ms() const;
};

// The system clock and the system's time zone; waits are timers of the shared runtime. Given a
// start, the clock reads that moment now and runs on from it at the system's pace (tests of the
// real program set the day this way).
std::shared_ptr<Clock> real_clock(Runtime& runtime, std::optional<Clock::time_point> start = std::nullopt);

// "2026-03-07T19:29:50Z" (UTC, seconds) as a moment; none for anything else.
std::optional<Clock::time_point> parse_utc_instant(std::string_view text);

// Time that moves only when told to: advance() runs every wait that falls due, in order, on the
// calling thread, with now() set to each wait's due time. A wait may advance the clock itself
// (a job that takes time); time never goes back.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(time_point start) : now_(start) {}
  time_point now() const override;
  void after(std::chrono::nanoseconds d, std::function<void()> fn) override;
  void advance(std::chrono::nanoseconds d);
  std::size_t pending() const;

 private:
  struct Wait {
    time_point due;
    std::uint64_t order;
    std::function<void()> fn;
  };
  mutable std::mutex mutex_;
  time_point now_;
  std::uint64_t next_order_ = 0;
  std::vector<Wait> waits_;
};

}  // namespace ferrow_core
