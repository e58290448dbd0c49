/*
 * Defines the commands that pages can call by name and gathers them in one table. Most handlers
 * are thin: they take decoded arguments, hand the work to the database, windows, jobs, browser or
 * HTTP client, and turn the result into a JSON answer or an error text, with null for success
 * without a value. api_get differs in that its answer comes through a callback, which may run
 * after it has returned.
 */
#include "core/start/core_commands.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/base/events.hpp"
#include "core/base/log.hpp"
#include "core/browser/browser.hpp"
#include "core/data/db.hpp"
#include "core/data/settings.hpp"
#include "core/desktop/awake.hpp"
#include "core/desktop/startup.hpp"
#include "core/desktop/toast.hpp"
#include "core/desktop/windows.hpp"
#include "core/net/http.hpp"
#include "core/platform/backend.hpp"

namespace ferrow_core {

using nlohmann::json;

// "chrome" or "edge"; any other value fails like the shell's decoder fails on an unknown variant.
template <>
tl::expected<browser::Kind, std::string> decode(const json& value) {
  // A value that is not a string fails here with the string decoder's own message; only a string
  // that names no kind gets the message below.
  auto name = decode<std::string>(value);
  if (!name) return tl::unexpected(name.error());
  if (auto kind = browser::kind_from_name(*name)) return *kind;
  return tl::unexpected(fmt::format("unknown variant `{}`, expected `chrome` or `edge`", *name));
}

// Like decode above, this specialisation must be declared before the first use that would
// instantiate the general template, so both stand ahead of the table.
template <>
TypeDescription describe_type<browser::Kind>() {
  return enum_type({browser::kind_name(browser::Kind::chrome), browser::kind_name(browser::Kind::edge)});
}

namespace {

// ordered_json keeps the fields in the order written here; plain json would sort the keys and put
// "base" first.
nlohmann::ordered_json product_info_json(const ProductInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["brand"] = info.brand;
  out["base"] = info.base;
  out["color"] = info.color;
  out["emoji"] = info.emoji;
  out["tagline"] = info.tagline;
  out["scheme"] = info.scheme;
  out["packaged"] = info.packaged;
  out["version"] = info.version;
  return out;
}

// The product record does not change while a Core lives: its answer is written once per Core and
// then handed to the pages as that text.
struct ProductInfoText {
  std::mutex mutex;
  // Weak, so the cache does not keep a Core alive. It also tells a new Core from an ended one at
  // the same address, which a raw pointer could not: an expired entry locks to null and matches
  // nothing. The mutex guards this field and the text together.
  std::weak_ptr<Core> written_for;
  std::string text;
};

Answer product_info(const Call& call, Core& core, ProductInfoText& cache) {
  std::lock_guard lock(cache.mutex);
  if (cache.written_for.lock().get() != &core) {
    cache.text = product_info_json(core.info).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const auto owner = call.core();
    // Remembers the Core only if the call's owner is the very one that was encoded. Otherwise the
    // entry stays empty, and the next call encodes the record again.
    cache.written_for = owner && owner->get() == &core ? *owner : std::weak_ptr<Core>();
  }
  return encoded_answer(cache.text);
}

Answer settings_all(const Call&, Core& core) {
  // Created as an object so that an empty settings table answers {} and not null.
  auto out = nlohmann::ordered_json::object();
  for (auto& [key, value] : core.db->all_settings()) out[key] = value;
  return out;
}

Answer settings_set(const Call&, Core& core, std::string key, std::string value) {
  if (auto done = core.db->set_setting(key, value); !done) return tl::unexpected(done.error());
  return nullptr;
}

Answer window_show(const Call& call, std::string label) {
  if (label == "main") show_main(call.app());
  else show_window(call.app(), label);
  return nullptr;
}

Answer window_hide(const Call& call, std::string label) {
  hide_window(call.app(), label);
  return nullptr;
}

Answer frontend_ready(const Call&, Core& core) {
  if (auto route = core.take_pending_route()) return *route;
  return nullptr;
}

Answer js_log(const Call&, std::string level_text, std::string message) {
  // Any other level, such as "debug", is logged as info and not rejected.
  const auto level = level_text == "error" ? spdlog::level::err
                     : level_text == "warn" ? spdlog::level::warn
                                            : spdlog::level::info;
  auto logger = log::get("ferrow_core::commands");
  // The page's message is an argument and not the format string, so braces in it are printed as
  // they are.
  if (logger->should_log(level)) logger->log(level, "[js] {}", message);
  return nullptr;
}

Answer test_toast(const Call& call, Core& core) {
  show_test_toast(call.app(), core);
  return nullptr;
}

Answer keep_awake_command(const Call& call, bool on) {
  keep_awake(call.app().platform().sleep_inhibitor(), on);
  return nullptr;
}

Answer run_job(const Call& call, Core& core, std::string id) {
  // The page sends an id, and an unknown one fails before anything runs; the answer then shows the
  // job's name.
  auto job = core.find_job(id);
  if (!job) return tl::unexpected(fmt::format("Unknown job \xE2\x80\x9C{}\xE2\x80\x9D", id));
  job->run(call.app());
  return fmt::format("Ran \xE2\x80\x9C{}\xE2\x80\x9D", job->name);
}

Answer startup_get_command(const Call&, Core& core) {
  FERROW_TRY(on, startup_get(core.info.id));
  return on;
}

Answer startup_set_command(const Call&, Core& core, bool enabled) {
  // The answer is the state that startup_set reports, not an echo of the requested value.
  FERROW_TRY(on, startup_set(core.info.id, enabled));
  return on;
}

// Answers from a fresh stored copy at once, as text encoded once per stored copy; a request to the
// service answers later, so that slow requests never hold the workers that cache answers need.
Answer api_get(const Call& call, Core& core, std::string path, std::optional<std::uint64_t> max_age) {
  // A missing age counts as 0. The cap comes before the signed cast, since a huge value could turn
  // negative: 5000000000 becomes 2147483647.
  const auto seconds = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(max_age.value_or(0), INT32_MAX)));
  // The callback owns its responder and captures neither call nor core by reference, because it
  // may run after this function has returned. The capture is evaluated before the fetch starts, so
  // the responder exists even if the result comes at once.
  core.http->fetch_encoded(core.db, path, seconds, [respond = call.defer()](Http::Encoded result) {
    if (result) respond(encoded_answer(result->answer_text()));
    else respond(tl::unexpected(std::move(result).error()));
  });
  return nullptr;
}



Answer browser_open(const Call&, browser::Kind kind, std::optional<std::string> profile, std::string url) {
  if (auto opened = browser::browser_open(kind, profile, url, browser::Places::from_environment()); !opened)
    return tl::unexpected(opened.error());
  return nullptr;
}

}  // namespace

// The arguments listed after a handler are the JSON keys, in the order of its parameters after
// Call and Core: "msg" fills message in js_log and "maxAgeSec" fills max_age in api_get. Swapping
// two of the same type, such as "key" and "value", would still compile.
CommandTable core_commands() {
  CommandTable table;
  // The cache sits behind a shared_ptr because its mutex cannot be copied; copies of this handler
  // then share one text.
  table.add("product_info", CommandKind::sync,
            [cache = std::make_shared<ProductInfoText>()](const Call& call, Core& core) {
              return product_info(call, core, *cache);
            })
      .add("settings_all", CommandKind::sync, settings_all)
      .add("settings_set", CommandKind::sync, settings_set, arg<std::string>("key"), arg<std::string>("value"))
      .add("window_show", CommandKind::sync, window_show, arg<std::string>("label"))
      .add("window_hide", CommandKind::sync, window_hide, arg<std::string>("label"))
      .add("frontend_ready", CommandKind::sync, frontend_ready)
      .add("js_log", CommandKind::sync, js_log, arg<std::string>("level"), arg<std::string>("msg"))
      .add("test_toast", CommandKind::sync, test_toast)
      .add("keep_awake", CommandKind::sync, keep_awake_command, arg<bool>("on"))
      .add("run_job", CommandKind::async, run_job, arg<std::string>("id"))
      .add("startup_get", CommandKind::blocking, startup_get_command)
      .add("startup_set", CommandKind::blocking, startup_set_command, arg<bool>("enabled"))
      .add("api_get", CommandKind::async, api_get, arg<std::string>("path"), optional_arg<std::uint64_t>("maxAgeSec"))
      .add("browser_status", CommandKind::blocking,
           [facts = std::make_shared<browser::FileFacts>()](const Call&, Core& core) -> Answer {
             // The host comes from the HTTP client's base address, so the status concerns the same
             // service that api_get asks. The captured facts persist between calls, while the
             // places are read from the environment each time.
             const auto host = core.http->base().without_scheme();
             return browser::browser_status(browser::Places::from_environment(), host, facts.get()).to_json();
           })
      .add("browser_open", CommandKind::sync, browser_open, arg<browser::Kind>("browser"),
           optional_arg<std::string>("profile"), arg<std::string>("url"));
  table.add_events(event_names::all).add_settings(setting_keys::all);
  return table;
}

}  // namespace ferrow_core
