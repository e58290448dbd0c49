// One result of the service's next-episodes answer, read into the facts the episode check keeps and
// stored on a followed series: what is stored is what was read, whatever the service sent.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/json.hpp"
#include "core/data/db.hpp"
#include "product/store.hpp"
#include "tests/fuzz/check.hpp"
#include "tests/fuzz/fuzz_env.hpp"

namespace {

using duskreel_lib::EpisodeFacts;
using duskreel_lib::WatchItem;

constexpr std::int64_t series_id = 1399;

// The database with one followed series, once per process.
ferrow_core::Db& database() {
  static std::shared_ptr<ferrow_core::Db> db = [] {
    auto opened = duskreel_lib::open_database(fuzz::private_home() / "facts.sqlite");
    if (!opened) fuzz::fail("cannot open the database");
    WatchItem series;
    series.tmdb_id = series_id;
    series.type = "tv";
    series.title = "A followed series";
    duskreel_lib::store::add(**opened, series, 1);
    return *opened;
  }();
  return *db;
}

void check_stored(const WatchItem& row, const EpisodeFacts& facts) {
  fuzz::check(row.seasons == facts.seasons, "seasons stored as read");
  fuzz::check(row.last_air_date == facts.last_air_date, "last air date stored as read");
  fuzz::check(row.status == facts.status, "status stored as read");
  fuzz::check(row.next_ep_name == (facts.next ? std::optional(facts.next->name) : std::nullopt), "next name stored as read");
  fuzz::check(row.next_air_date == (facts.next ? std::optional(facts.next->air_date) : std::nullopt),
              "next air date stored as read");
  fuzz::check(row.next_season == (facts.next ? std::optional(facts.next->season) : std::nullopt),
              "next season stored as read");
  fuzz::check(row.next_episode == (facts.next ? std::optional(facts.next->episode) : std::nullopt),
              "next episode stored as read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Read as the service client reads every answer.
  const auto result = ferrow_core::parse_json(text);
  if (!result) return 0;

  const auto facts = duskreel_lib::read_episode_facts(*result);
  auto& db = database();
  duskreel_lib::store::update_next(db, series_id, "tv", facts);
  const auto rows = duskreel_lib::store::list(db);
  fuzz::check(rows.size() == 1, "the followed series is still the one row");
  check_stored(rows.front(), facts);
  // The page's form of the row: valid JSON whatever the service sent.
  (void)duskreel_lib::to_json(rows.front()).dump();
  return 0;
}
