#include "product/catalogue.hpp"

#include <chrono>
#include <limits>

#include "core/app/app.hpp"
#include "core/base/json.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/time.hpp"
#include "core/data/db.hpp"
#include "core/net/http.hpp"
#include "product/calendar.hpp"
#include "product/names.hpp"

namespace duskreel_lib::catalogue {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

auto logger() { return ferrow_core::log::get("duskreel_lib"); }

// The stored notice of a switch, when it is one.
std::optional<std::pair<std::string, std::string>> notice_of(ferrow_core::Db& db) {
  const auto text = db.setting_or(catalogue_notice_key, "");
  if (text.empty()) return std::nullopt;
  auto notice = ferrow_core::parse_json(text);
  if (!notice || !notice->is_object()) return std::nullopt;
  auto from = string_member(*notice, "from"), to = string_member(*notice, "to");
  if (!from || !to || from->empty()) return std::nullopt;
  return std::make_pair(*from, *to);
}

}  // namespace

std::optional<std::string> name_in(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto name = string_member(answer, "catalogue");
  if (!name || name->empty()) return std::nullopt;
  return name;
}

tl::expected<store::CatalogueRecorded, std::string> observe(ferrow_core::App& app, ferrow_core::Core& core,
                                                            const std::string& name) {
  auto recorded = store::record_catalogue(*core.db, name);
  if (!recorded) {
    logger()->warn("the catalogue {} was not recorded: {}", name, recorded.error());
    return recorded;
  }
  if (recorded->adopted > 0)
    logger()->info("catalogue {}: {} titles followed before it was known are of it", name, recorded->adopted);
  if (recorded->switched) {
    logger()->info("the service's catalogue is now {} (was {}); the titles followed in {} are kept", name,
                   recorded->previous, recorded->previous);
    // Every stored answer came from the other catalogue, whose ids name other titles: none may be
    // shown again. The about answer, which the pages' texts read, is asked for anew.
    if (auto dropped = core.db->cache_drop_before(std::numeric_limits<std::int64_t>::max()); !dropped)
      logger()->warn("the other catalogue's stored answers were not dropped: {}", dropped.error());
    (void)core.http->fetch_cached(*core.db, about_path, 0s);
    calendar::refresh_feed(core);
    app.emit(event_names::watchlist_changed);
    app.emit(event_names::catalogue_changed);
  }
  // Rows adopted without a switch were the current ones before and are now: nothing shown changes.
  return recorded;
}

void check(ferrow_core::App& app) {
  auto core = app.core();
  if (!core) return;
  auto about = core->http->fetch_cached(*core->db, about_path, 0s);
  if (!about) {
    logger()->info("the service's catalogue is not known yet: {}", about.error());
    return;
  }
  const auto name = name_in(about->data);
  // A stored answer (the service out of reach) can be older than the catalogue recorded since: it
  // names the first catalogue when none is known, and never makes a switch.
  if (name && (about->source == "live" || current_catalogue(*core->db).empty())) {
    if (auto recorded = observe(app, *core, *name); recorded && recorded->switched) return;  // told already
  } else if (!name) {
    logger()->warn("the service's about answer names no catalogue");
  }
  app.emit(event_names::catalogue_changed);
}

void start(ferrow_core::App& app) {
  auto core = app.core();
  if (!core) return;
  if (auto dropped = ferrow_core::Http::drop_old_answers(*core->db, ferrow_core::now_ms()); !dropped)
    logger()->warn("stored answers older than six months were not dropped: {}", dropped.error());
  else if (*dropped > 0)
    logger()->info("dropped {} stored answers older than six months", *dropped);
  app.runtime().spawn([&app] { check(app); });
}

nlohmann::ordered_json state(ferrow_core::Core& core) {
  auto& db = *core.db;
  const auto current = current_catalogue(db);
  nlohmann::ordered_json out;
  out["catalogue"] = current;
  const auto about = core.http->stored(db, about_path);
  out["about"] = about && about->data.is_object() ? nlohmann::ordered_json(about->data) : nlohmann::ordered_json();
  out["kept"] = store::count_all(db) - store::count(db, current);
  const auto notice = notice_of(db);
  if (notice && notice->second == current) {
    out["notice"] = {{"from", notice->first}, {"to", notice->second}, {"kept", store::count(db, notice->first)}};
  } else {
    out["notice"] = nullptr;
  }
  return out;
}

tl::expected<void, std::string> dismiss_notice(ferrow_core::App& app, ferrow_core::Core& core) {
  if (auto cleared = core.db->set_setting(catalogue_notice_key, ""); !cleared) return cleared;
  app.emit(event_names::catalogue_changed);
  return {};
}

}  // namespace duskreel_lib::catalogue
