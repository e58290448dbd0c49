#pragma once
// Air dates as the service writes them: a four-digit year, month and day joined by hyphens.
#include <optional>
#include <string_view>

namespace duskreel_lib {

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31

  // Days since 1970-01-01 (proleptic Gregorian calendar).
  long days() const;
  // Monday = 0 ... Sunday = 6.
  int weekday() const;
};

// A real calendar day, or none ("TBA", "2025-02-30", the empty text).
std::optional<CivilDate> parse_air_date(std::string_view text);

}  // namespace duskreel_lib
