// Times of day from the settings: whatever the text, a parsed time is a real time of day, and its
// HH:MM form reads back as the same time.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/jobs/scheduler.hpp"
#include "tests/fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto time = ferrow_core::parse_hhmm(text);
  if (!time) return 0;
  fuzz::check(time->first < 24 && time->second < 60, "a parsed time is a time of day");
  fuzz::check(text.find(':') != std::string_view::npos, "a parsed time had a colon");
  const auto written = fmt::format("{:02}:{:02}", time->first, time->second);
  fuzz::check(ferrow_core::parse_hhmm(written) == time, "HH:MM reads back as the same time");
  return 0;
}
