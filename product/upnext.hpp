#pragma once
// The followed series and their next episodes as the command line prints them: read through a
// read-only connection (the desktop program may be running and writing), soonest first.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "product/air_date.hpp"
#include "product/store.hpp"

namespace duskreel_lib::upnext {

struct Row {
  WatchItem item;
  std::optional<long> days_until;  // none when the next episode has no real date
};

// The followed series of the database file in order, the first `limit` of them (all without one);
// empty when the file does not exist yet. Coming episodes come first (soonest first), then episodes
// whose day has passed (latest first), then the series without a dated episode; series on the same
// day keep the most recently followed first. It holds no more than `limit` series at a time, so
// a status bar's one line costs one row of memory whatever the list's size.
tl::expected<std::vector<Row>, std::string> read_rows(const std::filesystem::path& database, const CivilDate& today,
                                                      std::optional<std::size_t> limit = std::nullopt);

// "tonight", "tomorrow", "in 3 days", "aired"; the empty text without a date.
std::string relative_day(std::optional<long> days_until);

// One line per series, columns aligned; a line saying so when there is none.
std::string table(const std::vector<Row>& rows);
nlohmann::ordered_json to_json(const std::vector<Row>& rows, const std::string& scheme);

}  // namespace duskreel_lib::upnext
