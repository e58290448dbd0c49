#include "product/jobs.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/ranges.h>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/base/log.hpp"
#include "core/data/db.hpp"
#include "core/desktop/toast.hpp"
#include "core/jobs/clock.hpp"
#include "core/net/http.hpp"
#include "product/calendar.hpp"
#include "product/catalogue.hpp"
#include "product/episode_news.hpp"
#include "product/names.hpp"
#include "product/store.hpp"

namespace duskreel_lib {

using ferrow_core::App;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto trending_max_age = 21600s;

std::int64_t fact_id(const json& result) { return result.is_object() ? integer_member(result, "id").value_or(0) : 0; }

// Gives one series' notices; a notice kept to once a day is given only when its guard is new today.
void tell_news_of_one_series(App& app, ferrow_core::Core& core, const WatchItem& row, std::int64_t id,
                             const EpisodeFacts& facts, const std::string& today) {
  for (const auto& notice : episode_news(row, id, facts, today)) {
    if (!notice.once_a_day.empty() && !core.db->mark_notified(notice.once_a_day, today)) continue;
    ferrow_core::notify(app, core, notice.title, notice.body, notice.route);
  }
}

// Ids go into the request's address, which servers refuse past 8 KB: a long list is asked for in
// parts, each in list order; a short one stays one request.
constexpr std::size_t max_ids_text = 6000;

std::vector<std::string> id_batches(const std::vector<WatchItem>& rows) {
  std::vector<std::string> batches(1);
  for (const auto& row : rows) {
    const auto token = fmt::format("{}:{}", row.type, row.tmdb_id);
    if (!batches.back().empty() && batches.back().size() + 1 + token.size() > max_ids_text) batches.emplace_back();
    if (!batches.back().empty()) batches.back() += ',';
    batches.back() += token;
  }
  return batches;
}

}  // namespace

std::vector<std::string> trending_titles(App& app, std::size_t n) {
  std::vector<std::string> titles;
  auto core = app.core();
  if (!core || n == 0) return titles;
  auto fetched = core->http->fetch_cached(*core->db, "/api/trending", trending_max_age);
  if (!fetched) return titles;
  const auto results = fetched->data.find("results");
  if (results == fetched->data.end() || !results->is_array()) return titles;
  for (const auto& card : *results) {
    if (!card.is_object()) continue;
    const auto title = card.find("title");
    if (title == card.end() || !title->is_string()) continue;
    titles.push_back(title->get<std::string>());
    if (titles.size() == n) break;
  }
  return titles;
}

void episode_check(App& app) {
  auto core = app.core();
  if (!core) return;
  // Only the series of the current catalogue are asked for: another's ids name other titles here.
  auto followed_in = current_catalogue(*core->db);
  std::vector<WatchItem> rows;
  for (auto& item : store::list(*core->db, followed_in)) {
    if (item.type == "tv") rows.push_back(std::move(item));
  }
  if (rows.empty()) return;

  // Every answer first: a failure leaves the watchlist as it was.
  std::vector<nlohmann::json> answers;
  auto logger = ferrow_core::log::get("duskreel_lib::jobs");
  for (const auto& ids : id_batches(rows)) {
    auto fetched = core->http->fetch_cached(*core->db, "/api/next-episodes?ids=" + ids, 0s);
    if (!fetched) {
      logger->warn("episode-check: {}", fetched.error());
      return;
    }
    if (const auto named = catalogue::name_in(fetched->data); named && *named != followed_in) {
      // The first answer to name a catalogue: the titles followed so far are of it (when that could
      // not be recorded, they stay the unnamed current ones).
      if (followed_in.empty()) {
        if (catalogue::observe(app, *core, *named)) followed_in = *named;
      } else {
        // An answer of another catalogue says nothing of these series: the check ends without news.
        // A live one means the service switched since its about answer was read, which is recorded;
        // a stored one (the service out of reach) is older than the catalogue recorded since.
        logger->warn("episode-check: the {} answer is from the {} catalogue, not {}; nothing checked",
                     fetched->source, *named, followed_in);
        if (fetched->source == "live") {
          (void)catalogue::observe(app, *core, *named);
          catalogue::check(app);
        }
        return;
      }
    }
    answers.push_back(std::move(fetched->data));
  }
  // The first kept row of each id answers for it.
  std::unordered_map<std::int64_t, const WatchItem*> row_of;
  for (const auto& row : rows) row_of.emplace(row.tmdb_id, &row);
  const auto today = core->clock->local_now().date();
  std::vector<store::NextUpdate> updates;
  for (const auto& answer : answers) {
    const auto results = answer.find("results");
    if (results == answer.end() || !results->is_array()) continue;
    for (const auto& result : *results) {
      const auto id = fact_id(result);
      const auto row = row_of.find(id);
      if (row == row_of.end()) continue;
      auto facts = read_episode_facts(result);
      tell_news_of_one_series(app, *core, *row->second, id, facts, today);
      updates.push_back({id, "tv", std::move(facts)});
    }
  }
  // Rows of no catalogue may have been given the first one named while the answers were on their way.
  if (followed_in.empty()) followed_in = current_catalogue(*core->db);
  // Facts not stored are fetched again by the next check, and their news told again then.
  if (auto stored = store::update_next_all(*core->db, followed_in, updates, core->clock->now_ms()); !stored)
    logger->warn("episode-check: the next episodes were not stored: {}", stored.error());
  calendar::refresh_feed(*core);
  app.emit(event_names::watchlist_changed);
  logger->info("episode-check: {} shows", rows.size());
}

void tonight_picker(App& app) {
  auto core = app.core();
  if (!core) return;
  const auto titles = trending_titles(app, 3);
  const auto body = titles.empty() ? std::string("Pick a mood \xE2\x80\x94 Duskreel finds it and where to stream it.")
                                   : fmt::format("Trending tonight: {}. Or pick a mood \xE2\x86\x92", fmt::join(titles, ", "));
  ferrow_core::notify(app, *core, "What are we watching tonight?", body, std::string("/tonight"));
}

void weekend_hot5(App& app) {
  auto core = app.core();
  if (!core) return;
  const auto titles = trending_titles(app, 5);
  if (titles.empty()) return;
  std::string body;
  for (std::size_t i = 0; i < titles.size(); ++i) body += fmt::format("{}{}. {}", i ? "  " : "", i + 1, titles[i]);
  ferrow_core::notify(app, *core, "Weekend Hot 5", body, std::string("/trending"));
}

std::vector<ferrow_core::JobSpec> product_jobs() {
  using ferrow_core::Daily;
  using ferrow_core::Interval;
  return {
      {"episode-check", Interval{21600s, 60s}, episode_check},
      {"tonight-picker", Daily{setting_keys::tonight_time, "20:30", std::nullopt}, tonight_picker},
      {"weekend-hot5", Daily{setting_keys::weekend_time, "18:00", std::vector<std::uint8_t>{4}}, weekend_hot5},
  };
}

}  // namespace duskreel_lib
