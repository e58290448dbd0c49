#pragma once
// Instants and local times as the native side writes them.
#include <cstdint>
#include <string>

namespace ferrow_core {

// Milliseconds since 1970-01-01 00:00 UTC, now.
std::int64_t now_ms();

// A moment in the user's local time zone.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 3;  // Monday = 0 ... Sunday = 6

  std::string date() const;  // "%Y-%m-%d"
};

}  // namespace ferrow_core
