#pragma once
// A background job as a product declares it: a name, when it runs and what it does.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ferrow_core {

class App;

struct Interval {
  std::chrono::nanoseconds period;
  std::chrono::nanoseconds first_delay;
};

struct Daily {
  std::string time_key;
  std::string default_time;               // HH:MM
  std::optional<std::vector<std::uint8_t>> days;  // Monday = 0 ... Sunday = 6; absent = every day
};

using Schedule = std::variant<Interval, Daily>;

// One run of a job. It is called on a worker of the shared runtime and may block until done.
using JobRun = std::function<void(App&)>;

struct JobSpec {
  std::string name;
  Schedule schedule;
  JobRun run;
};

}  // namespace ferrow_core
