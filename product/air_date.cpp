/*
 * Turns hyphenated date text into a checked calendar day and counts days from it. Parsing cuts the
 * text at its first two hyphens, reads the pieces as whole numbers and tests the day against its
 * month's length. The weekday is worked out from the day count.
 */
#include "product/air_date.hpp"

#include <charconv>
#include <string>

namespace duskreel_lib {
namespace {

std::optional<int> parse_number(std::string_view text, std::size_t min_digits, std::size_t max_digits) {
  if (text.size() < min_digits || text.size() > max_digits) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month_days[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

}  // namespace

long CivilDate::days() const {
  // The year is counted from March, so a leap day falls at its end. For 1970-01-01: y 1969, era 4,
  // yoe 369, doy 306, doe 135080; 584388 + 135080 - 719468 gives 0.
  const int y = year - (month <= 2);
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int CivilDate::weekday() const {
  return static_cast<int>(((days() + 3) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

std::optional<CivilDate> parse_air_date(std::string_view text) {
  const auto first = text.find('-');
  const auto second = first == std::string_view::npos ? std::string_view::npos : text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto year = parse_number(text.substr(0, first), 4, 4);
  const auto month = parse_number(text.substr(first + 1, second - first - 1), 1, 2);
  const auto day = parse_number(text.substr(second + 1), 1, 2);
  // A third hyphen stays in the day piece, where "-5" parses as a negative number; the lower bound
  // refuses it.
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  if (*day > days_in_month(*year, *month)) return std::nullopt;
  return CivilDate{*year, *month, *day};
}

}  // namespace duskreel_lib
