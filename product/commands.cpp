#include <future>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/start/local_service.hpp"
#include "core/start/core_commands.hpp"
#include "core/data/db.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/desktop/windows.hpp"
#include "core/jobs/clock.hpp"
#include "core/net/http.hpp"
#include "core/platform/backend.hpp"
#include "core/platform/file_chooser.hpp"
#include "core/platform/opener.hpp"
#include "product/backup.hpp"
#include "product/calendar.hpp"
#include "product/catalogue.hpp"
#include "product/jobs.hpp"
#include "product/names.hpp"
#include "product/service_setup.hpp"
#include "product/lib.hpp"
#include "product/store.hpp"
#include "product/widget.hpp"

// A watchlist item as the page sends it; the decoder's messages name what is wrong with it.
template <>
tl::expected<duskreel_lib::WatchItem, std::string> ferrow_core::decode(const nlohmann::json& value) {
  return duskreel_lib::watch_item_from_json(value);
}

// The page's form of an item, as watch_item_from_json reads it.
template <>
ferrow_core::TypeDescription ferrow_core::describe_type<duskreel_lib::WatchItem>() {
  return object_type("WatchItem", {arg<std::int64_t>("tmdbId").info(), arg<std::string>("type").info(),
                                   arg<std::string>("title").info(), optional_arg<std::string>("poster").info(),
                                   optional_arg<std::string>("year").info(), optional_arg<double>("rating").info(),
                                   optional_arg<std::int64_t>("seasons").info(),
                                   optional_arg<std::string>("nextEpName").info(),
                                   optional_arg<std::string>("nextAirDate").info(),
                                   optional_arg<std::int64_t>("nextSeason").info(),
                                   optional_arg<std::int64_t>("nextEpisode").info(),
                                   optional_arg<std::string>("lastAirDate").info(),
                                   optional_arg<std::string>("status").info(),
                                   optional_arg<std::int64_t>("lastChecked").info(),
                                   optional_arg<std::int64_t>("addedAt").info()});
}

namespace duskreel_lib {

using ferrow_core::Answer;
using ferrow_core::arg;
using ferrow_core::Call;
using ferrow_core::CommandKind;
using ferrow_core::Core;
using nlohmann::json;

namespace {

constexpr std::chrono::seconds next_episodes_max_age{3600};
constexpr std::chrono::seconds title_max_age{21600};

// The feed follows every change of the watchlist, off the calling thread.
void rewrite_feed_later(ferrow_core::App& app) {
  app.runtime().spawn([&app] {
    if (auto core = app.core()) calendar::refresh_feed(*core);
  });
}

// Runs start on the main thread, where the desktop's facilities live, and waits on this worker
// for the value it hands to its callback.
template <typename T>
T on_main_and_wait(ferrow_core::App& app, std::function<void(std::function<void(T)>)> start) {
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  app.on_main([start = std::move(start), done] { start([done](T value) { done->set_value(std::move(value)); }); });
  return answer.get();
}

std::optional<std::filesystem::path> ask_for_file(ferrow_core::App& app, ferrow_core::platform::FileQuestion question) {
  using Choice = std::optional<std::filesystem::path>;
  return on_main_and_wait<Choice>(app, [&app, question = std::move(question)](std::function<void(Choice)> answer) {
    app.platform().file_chooser().choose(question, std::move(answer));
  });
}

Answer watchlist_list(const Call&, Core& core) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : store::list(*core.db)) out.push_back(to_json(item));
  return out;
}

Answer watchlist_count(const Call&, Core& core) { return store::count(*core.db); }

// The first facts of a followed series; when they cannot be fetched or stored, the episode check
// fills them in later. Facts of another catalogue than the row's are not its facts.
void fill_in_facts(ferrow_core::App& app, Core& core, std::string row_catalogue, std::int64_t tmdb_id) {
  const auto path = fmt::format("/api/next-episodes?ids=tv:{}", tmdb_id);
  auto fetched = core.http->fetch_cached(*core.db, path, next_episodes_max_age);
  if (!fetched) return;
  const auto named = catalogue::name_in(fetched->data);
  if (row_catalogue.empty()) {
    // A title followed before any catalogue was known belongs to the first one named: this answer's,
    // or the about answer's read at start while this one was on its way.
    if (named) (void)catalogue::observe(app, core, *named);
    row_catalogue = current_catalogue(*core.db);
  }
  if (named && *named != row_catalogue) return;
  const auto results = fetched->data.find("results");
  if (results == fetched->data.end() || !results->is_array() || results->empty()) return;
  if (auto stored = store::update_next(*core.db, row_catalogue, tmdb_id, "tv", read_episode_facts(results->front()),
                                         core.clock->now_ms());
      !stored)
    ferrow_core::log::get("duskreel_lib")->warn("the next episode of tv:{} was not stored: {}", tmdb_id, stored.error());
}

Answer watchlist_add(const Call& call, Core& core, WatchItem item) {
  // The page's titles are of the catalogue the program follows titles in now.
  const auto followed_in = current_catalogue(*core.db);
  item.catalogue.clear();
  if (auto added = store::add(*core.db, item, core.clock->now_ms()); !added) return tl::unexpected(added.error());
  if (item.type == "tv") fill_in_facts(call.app(), core, followed_in, item.tmdb_id);
  rewrite_feed_later(call.app());
  call.app().emit(event_names::watchlist_changed);
  return nullptr;
}

// Without a catalogue, the title of the current one; with one, a title kept from it.
Answer watchlist_remove(const Call& call, Core& core, std::int64_t tmdb_id, std::string kind,
                        std::optional<std::string> catalogue) {
  const auto from = catalogue ? *catalogue : current_catalogue(*core.db);
  if (auto removed = store::remove(*core.db, from, tmdb_id, kind); !removed) return tl::unexpected(removed.error());
  rewrite_feed_later(call.app());
  call.app().emit(event_names::watchlist_changed);
  return nullptr;
}

Answer title_details(const Call&, Core& core, std::string kind, std::int64_t id) {
  const auto path = fmt::format("/api/title/{}/{}", kind, id);
  FERROW_TRY(fetched, core.http->fetch_cached(*core.db, path, title_max_age));
  json document = std::move(fetched.data);
  // Only an object can carry the flag; anything else is not a title the page could show.
  if (document.is_null()) document = json::object();
  if (!document.is_object())
    return tl::unexpected(fmt::format("the title document for {}/{} is not an object", kind, id));
  document["inWatchlist"] = store::contains(*core.db, id, kind);
  return nlohmann::ordered_json(document);
}

// The feed's path, the feed written first.
Answer calendar_file(const Call&, Core& core) {
  // Written now, whatever is at the path: a folder, a link elsewhere or a feed left stale by a
  // failed rewrite must not be handed out as the feed.
  FERROW_TRY(written, calendar::write_feed(core));
  return written.string();
}

// Opens a freshly written feed with the desktop's handler for calendars; answers its path. The
// feed is written here, off the main thread: a long watchlist makes a long file.
Answer calendar_open(const Call& call, Core& core) {
  FERROW_TRY(path, calendar::write_feed(core));
  using Opened = tl::expected<void, std::string>;
  auto& app = call.app();
  const auto uri = calendar::file_uri(path);
  const auto opened = on_main_and_wait<Opened>(app, [&app, uri](std::function<void(Opened)> answer) {
    answer(app.platform().opener().open_url(uri));
  });
  if (!opened)
    return tl::unexpected(fmt::format("No calendar program opened {}: {}", path.string(), opened.error()));
  return path.string();
}

ferrow_core::platform::FileQuestion backup_question(Core& core, bool saving) {
  ferrow_core::platform::FileQuestion question;
  question.filter_name = fmt::format("{} backups (JSON)", core.info.brand);
  question.filter_pattern = "*.json";
  if (saving) {
    question.purpose = ferrow_core::platform::FileQuestion::Purpose::save;
    question.title = "Export the watchlist and settings";
    question.accept_label = "_Export";
    question.suggested_name = fmt::format("{}-backup-{}.json", core.info.id, core.clock->local_now().date());
  } else {
    question.title = "Import a backup";
    question.accept_label = "_Import";
  }
  return question;
}

// Null when the user cancels the dialog; otherwise what was written.
Answer backup_export(const Call& call, Core& core) {
  auto file = ask_for_file(call.app(), backup_question(core, true));
  if (!file) return nullptr;
  FERROW_TRY(written, backup::export_file(*core.db, *file));
  return written;
}

Answer backup_import(const Call& call, Core& core, bool with_settings) {
  auto file = ask_for_file(call.app(), backup_question(core, false));
  if (!file) return nullptr;
  FERROW_TRY(summary, backup::import_file(*core.db, *file, with_settings));
  calendar::refresh_feed(core);
  call.app().emit(event_names::watchlist_changed);
  return summary.text();
}

// The catalogue service's parts, for the Settings card. A core without a service program (tests)
// has none installed.
Answer service_get(const Call&, Core& core) {
  if (!core.local_service) return nlohmann::ordered_json{{"installed", false}};
  FERROW_TRY(shown, service_setup::current(*core.local_service));
  return nlohmann::ordered_json(shown);
}

Answer service_setup_apply(const Call& call, Core& core, json settings) {
  if (!core.local_service) return tl::unexpected(std::string("duskreel-service is not installed beside Duskreel"));
  FERROW_TRY(outcome, service_setup::apply(*core.local_service, settings));
  // The parts may name another catalogue, region or web source: the pages hear of it from there.
  if (outcome.ok) catalogue::check(call.app());
  return nlohmann::ordered_json(service_setup::to_json(outcome));
}

// A key file's path (never its content), or null when the user cancels.
Answer service_choose_key_file(const Call& call, Core&) {
  ferrow_core::platform::FileQuestion question;
  question.title = "Choose the file that holds the key";
  question.accept_label = "_Choose";
  auto file = ask_for_file(call.app(), question);
  if (!file) return nullptr;
  return file->string();
}

Answer widget_get(const Call&, Core& core) { return widget_on(*core.db); }

Answer widget_set(const Call& call, Core& core, bool on) {
  // The window follows `on` even when the setting cannot be stored; the page is told it was not.
  const auto stored = store_widget(*core.db, on);
  if (on) ferrow_core::show_window(call.app(), widget_window);
  else ferrow_core::hide_window(call.app(), widget_window);
  if (!stored) return tl::unexpected(stored.error());
  return nullptr;
}

// --- catalogue identity: which catalogue the followed titles come from ---

Answer catalogue_about(const Call&, Core& core) { return catalogue::state(core); }

Answer catalogue_notice_dismiss(const Call& call, Core& core) {
  if (auto dismissed = catalogue::dismiss_notice(call.app(), core); !dismissed)
    return tl::unexpected(dismissed.error());
  return nullptr;
}

// The titles followed in other catalogues than the current one: kept, not updated, each naming
// its catalogue.
Answer watchlist_kept(const Call&, Core& core) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : store::kept(*core.db)) {
    auto row = to_json(item);
    row["catalogue"] = item.catalogue;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

ferrow_core::CommandTable command_table() {
  auto table = ferrow_core::core_commands();
  table.add("watchlist_add", CommandKind::async, watchlist_add, arg<WatchItem>("item"))
      .add("watchlist_remove", CommandKind::sync, watchlist_remove, arg<std::int64_t>("tmdbId"), arg<std::string>("kind"),
           ferrow_core::optional_arg<std::string>("catalogue"))
      .add("watchlist_list", CommandKind::async, watchlist_list)
      .add("watchlist_count", CommandKind::async, watchlist_count)
      .add("title_details", CommandKind::async, title_details, arg<std::string>("kind"), arg<std::int64_t>("id"))
      .add("calendar_file", CommandKind::async, calendar_file)
      .add("calendar_open", CommandKind::async, calendar_open)
      .add("backup_export", CommandKind::blocking, backup_export)
      .add("backup_import", CommandKind::blocking, backup_import, arg<bool>("withSettings"))
      .add("service_get", CommandKind::blocking, service_get)
      .add("service_setup", CommandKind::blocking, service_setup_apply, arg<json>("settings"))
      .add("service_choose_key_file", CommandKind::blocking, service_choose_key_file);
  // Catalogue identity: which catalogue the followed titles come from, and those kept from another.
  table.add("catalogue_about", CommandKind::async, catalogue_about)
      .add("catalogue_notice_dismiss", CommandKind::sync, catalogue_notice_dismiss)
      .add("watchlist_kept", CommandKind::async, watchlist_kept);
  table.add("widget_get", CommandKind::sync, widget_get).add("widget_set", CommandKind::sync, widget_set, arg<bool>("on"));
  table.add_events(event_names::all).add_settings(setting_keys::all).add_jobs(product_jobs());
  return table;
}

}  // namespace duskreel_lib
