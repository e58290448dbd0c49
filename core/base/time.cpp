/*
 * Reads the system clock in whole milliseconds and formats dates with zero-padded fields, such as
 * 2024-03-07.
 */
#include "core/base/time.hpp"

#include <chrono>

#include <fmt/format.h>

namespace ferrow_core {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string LocalTime::date() const { return fmt::format("{:04}-{:02}-{:02}", year, month, day); }

}  // namespace ferrow_core
