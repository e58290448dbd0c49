/*
 * Runs each job on its own loop of one-shot clock waits: wait, wake, do the work, wait again.
 * Interval jobs run at every wake, while daily jobs wake on a short tick and compare the local
 * time with their setting. All loops of a scheduler share one gate, which counts the wakes under
 * way so that stopping can wait for them. A closed gate never reopens, so a stopped scheduler
 * cannot be started again.
 */
#include "core/jobs/scheduler.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "core/base/log.hpp"
#include "core/data/db.hpp"
#include "core/data/settings.hpp"
#include "core/jobs/clock.hpp"

namespace ferrow_core {
namespace {

// Shorter than a minute, so that a tick lands in the wanted minute: 07:05 may be seen at 07:05:10
// and again at 07:05:40. The day's guard row keeps the second from running the job.
constexpr std::chrono::seconds daily_tick{30};

// White space as Unicode defines it, in UTF-8.
constexpr std::array<std::string_view, 25> white_space = {
    " ",        "\t",       "\n",       "\v",       "\f",       "\r",       "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80"};

std::string_view trim_white_space(std::string_view text) {
  // Repeats until a full pass removes nothing, since different kinds of space can be mixed in any
  // order.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto space : white_space) {
      if (text.starts_with(space)) text.remove_prefix(space.size()), changed = true;
      if (text.ends_with(space)) text.remove_suffix(space.size()), changed = true;
    }
  }
  return text;
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<unsigned> parse_u32(std::string_view text) {
  // Only one plus is dropped, and from_chars takes no sign for an unsigned type, so "++5" and "-5"
  // both fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "7x" is refused, as is a value too large for 32 bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Whether the loops may still wake, and how many wakes are under way.
struct Scheduler::Gate {
  // Guards stopped and running; the entered list is per thread and needs no lock.
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  int running = 0;

  // The gates whose wakes run on this thread (a manual clock nests them): closing from inside a
  // job must not wait for the wake it runs in.
  static inline thread_local std::vector<const Gate*> entered;

  // Testing stopped and counting the wake happen under one lock, so close() either sees this wake
  // or prevents it. Each successful enter() needs one leave() on the same thread.
  bool enter() {
    std::lock_guard lock(mutex);
    if (stopped) return false;
    ++running;
    entered.push_back(this);
    return true;
  }
  void leave() {
    entered.pop_back();
    std::lock_guard lock(mutex);
    --running;
    changed.notify_all();
  }
  void close() {
    std::unique_lock lock(mutex);
    stopped = true;
    // Wakes on this thread cannot finish while it waits here. A job that stops its own scheduler
    // has running 1 and own 1 and goes on at once; another thread has own 0 and waits until the
    // count is zero.
    const auto own = std::count(entered.begin(), entered.end(), this);
    changed.wait(lock, [&] { return running == own; });
  }
};

// One job's loop. Pending waits hold it weakly, so a stopped scheduler leaves nothing behind.
struct Scheduler::Loop : std::enable_shared_from_this<Loop> {
  App& app;
  std::shared_ptr<Db> db;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Gate> gate;
  JobSpec job;

  Loop(App& a, std::shared_ptr<Db> d, std::shared_ptr<Clock> c, std::shared_ptr<Gate> g, JobSpec j)
      : app(a), db(std::move(d)), clock(std::move(c)), gate(std::move(g)), job(std::move(j)) {}

  void start() {
    if (const auto* interval = std::get_if<Interval>(&job.schedule)) wait(interval->first_delay);
    else wait(daily_tick);
  }

  void wait(std::chrono::nanoseconds d) {
    // The locked pointer keeps the loop alive through the wake, even if the job stops the
    // scheduler and loops_ is cleared.
    clock->after(d, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->wake();
    });
  }

  void wake() {
    // With the gate closed no further wait is set, which ends the loop.
    if (!gate->enter()) return;
    if (const auto* interval = std::get_if<Interval>(&job.schedule)) {
      log::get("ferrow_core::jobs")->info("job {} (interval)", job.name);
      run();
      // Runs of one loop cannot overlap: with a period of 10 minutes and a run of 2, starts are 12
      // minutes apart.
      wait(interval->period);  // counted from the end of the run
    } else {
      tick(std::get<Daily>(job.schedule));
      wait(daily_tick);
    }
    gate->leave();
  }

  void tick(const Daily& daily) {
    // The returns before the guard row leave the day unclaimed, so a later tick in the same minute
    // can still run the job.
    if (notifications_off(*db)) return;
    const auto now = clock->local_now();
    if (daily.days && std::find(daily.days->begin(), daily.days->end(), now.weekday) == daily.days->end()) return;
    const auto time_text = db->setting(daily.time_key).value_or(daily.default_time);
    auto time = parse_hhmm(time_text);
    // A stored time that does not parse, such as "25:00", gives way to the default.
    if (!time) time = parse_hhmm(daily.default_time);
    // Only the exact minute matches; a minute that passes without a tick is not made up for that
    // day.
    if (!time || now.hour != static_cast<int>(time->first) || now.minute != static_cast<int>(time->second)) return;
    // The guard row comes first, so a body that fails still counts as the day's run.
    if (!db->mark_notified(job.name, now.date())) return;
    log::get("ferrow_core::jobs")->info("job {} (daily {})", job.name, time_text);
    run();
  }

  void run() {
    // An exception caught here lets the loop go on to set its next wait.
    try {
      job.run(app);
    } catch (const std::exception& e) {
      log::get("ferrow_core::jobs")->warn("job {} failed: {}", job.name, e.what());
    }
  }
};

std::optional<std::pair<unsigned, unsigned>> parse_hhmm(std::string_view text) {
  text = trim_white_space(text);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = parse_u32(text.substr(0, colon));
  // Everything after the first colon must be the minute, so "7:05:00" is refused.
  const auto minute = parse_u32(text.substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return std::pair{*hour, *minute};
}

Scheduler::Scheduler(App& app, std::shared_ptr<Db> db, std::shared_ptr<Clock> clock)
    : app_(app), db_(std::move(db)), clock_(std::move(clock)), gate_(std::make_shared<Gate>()) {}

Scheduler::~Scheduler() { stop(); }

void Scheduler::start(std::vector<JobSpec> jobs) {
  for (auto& job : jobs) {
    auto loop = std::make_shared<Loop>(app_, db_, clock_, gate_, std::move(job));
    // The scheduler must own the loop, because the pending wait holds it only weakly and would
    // otherwise find it gone.
    loops_.push_back(loop);
    loop->start();
  }
}

void Scheduler::stop() {
  // Closing first waits for runs on other threads; only then are the loops dropped. A second call,
  // as from the destructor, does no harm.
  gate_->close();
  loops_.clear();
}

}  // namespace ferrow_core
