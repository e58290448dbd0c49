// The command table: argument decoding, its description, the route hand-over and the generic commands.
#include <gtest/gtest.h>

#include <set>

#include "core/desktop/windows.hpp"
#include "product/identity.hpp"
#include "tests/support/in_process.hpp"

using nlohmann::json;
using test_support::InProcessApp;

namespace {

using namespace std::chrono_literals;

// Drives commands through an in-process app: a name and JSON arguments go in, and an answer or an
// error text comes back. The other tests build command tables directly and check what they
// describe or which additions they refuse. Each test makes its own app, so stored settings, sent
// events and a waiting route never carry over from one test to the next. Within a test the order
// of calls often matters, because later checks read the settings, events or route that earlier
// calls left behind.
struct DecodeCase {
  std::string command;
  json args;
  std::string failure;  // empty: the call succeeds
};

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

// The error is compared as a whole string, so a changed word, quote or backtick in a decoder's
// message fails the case.
TEST_P(Decoding, FailsWithTheInvalidArgsTextOrRuns) {
  InProcessApp app;
  const auto& c = GetParam();
  auto answer = app.call(c.command, c.args);
  if (c.failure.empty()) {
    // GoogleTest evaluates the streamed message only when the check fails, so error() is not read
    // from a call that succeeded.
    EXPECT_TRUE(answer) << answer.error();
  } else {
    // ASSERT leaves the test here if the call succeeded, so the error() below is read only from a
    // failed answer.
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), c.failure);
  }
}

// The rows fix several rules: an unknown key such as `extra` is ignored, and `type` does not stand
// in for `kind`. For an unsigned argument, -1 is an invalid value while 1.5 is an invalid type. A
// fault inside an object is reported under the outer argument, so a numeric `year` is blamed on
// `item` without naming the field, but a missing `title` is named.
INSTANTIATE_TEST_SUITE_P(
    Table, Decoding,
    ::testing::Values(
        DecodeCase{"window_show", {{"label", "main"}, {"extra", 1}}, ""},
        DecodeCase{"window_show", json::object(),
                   "invalid args `label` for command `window_show`: missing field `label`"},
        DecodeCase{"window_show", {{"label", 5}},
                   "invalid args `label` for command `window_show`: invalid type: integer `5`, expected a string"},
        DecodeCase{"window_show", {{"label", nullptr}},
                   "invalid args `label` for command `window_show`: invalid type: null, expected a string"},
        DecodeCase{"js_log", {{"level", "WARN"}, {"msg", "hello"}}, ""},
        DecodeCase{"js_log", {{"level", "info"}}, "invalid args `msg` for command `js_log`: missing field `msg`"},
        DecodeCase{"widget_set", {{"on", 1}},
                   "invalid args `on` for command `widget_set`: invalid type: integer `1`, expected a boolean"},
        DecodeCase{"widget_set", {{"on", "true"}},
                   "invalid args `on` for command `widget_set`: invalid type: string \"true\", expected a boolean"},
        DecodeCase{"api_get", {{"path", "/api/trending"}, {"maxAgeSec", -1}},
                   "invalid args `maxAgeSec` for command `api_get`: invalid value: integer `-1`, expected u64"},
        DecodeCase{"api_get", {{"path", "/api/trending"}, {"maxAgeSec", 1.5}},
                   "invalid args `maxAgeSec` for command `api_get`: invalid type: floating point `1.5`, expected u64"},
        DecodeCase{"api_get", {{"maxAgeSec", 0}}, "invalid args `path` for command `api_get`: missing field `path`"},
        DecodeCase{"watchlist_remove", {{"tmdbId", 1399}, {"type", "tv"}},
                   "invalid args `kind` for command `watchlist_remove`: missing field `kind`"},
        DecodeCase{"watchlist_remove", {{"tmdbId", 1399.5}, {"kind", "tv"}},
                   "invalid args `tmdbId` for command `watchlist_remove`: invalid type: floating point `1399.5`, "
                   "expected i64"},
        DecodeCase{"watchlist_add", {{"item", {{"tmdbId", 1}, {"type", "movie"}, {"title", "A"}, {"year", 2019}}}},
                   "invalid args `item` for command `watchlist_add`: invalid type: integer `2019`, expected a string"},
        DecodeCase{"watchlist_add", {{"item", {{"tmdbId", 1}, {"type", "movie"}}}},
                   "invalid args `item` for command `watchlist_add`: missing field `title`"},
        DecodeCase{"title_details", {{"kind", "tv"}, {"id", "1399"}},
                   "invalid args `id` for command `title_details`: invalid type: string \"1399\", expected i64"},
        DecodeCase{"settings_set", {{"key", "k"}, {"value", 1.5}},
                   "invalid args `value` for command `settings_set`: invalid type: floating point `1.5`, expected a "
                   "string"}));

// Both commands write settings when they succeed, so an empty settings_all shows that the
// arguments were refused before anything was stored.
TEST(Commands, AFailedDecodeHasNoEffect) {
  InProcessApp app;
  EXPECT_FALSE(app.call("settings_set", {{"key", "k"}, {"value", 7}}));
  EXPECT_FALSE(app.call("widget_set", {{"on", "yes"}}));
  EXPECT_EQ(*app.call("settings_all"), nlohmann::ordered_json::object());
}

TEST(Commands, ANameRegisteredTwiceIsRefused) {
  auto table = duskreel_lib::command_table();
  const auto answer_null = [](const ferrow_core::Call&) -> ferrow_core::Answer { return nullptr; };
  EXPECT_THROW(table.add("widget_get", ferrow_core::CommandKind::sync, answer_null), std::logic_error);
  // This table holds product_info once, which is valid on its own; the clash arises only when it
  // is merged into the full table.
  ferrow_core::CommandTable other;
  other.add("product_info", ferrow_core::CommandKind::sync, answer_null);
  EXPECT_THROW(table.merge(std::move(other)), std::logic_error);
}

// A value of the described type, and a value of another JSON type, which its decoder must refuse.
json sample_of(const json& type) {
  // Fields are described in the same shape as arguments, so the function can call itself for them.
  // An object sample holds every field, optional ones included.
  const auto& name = type["type"];
  if (name == "string") return "x";
  if (name == "enum") return type["values"][0];
  if (name == "integer") return 1;
  if (name == "number") return 1.5;
  if (name == "boolean") return true;
  if (name == "object") {
    auto out = json::object();
    for (const auto& field : type["fields"]) out[field["key"].get<std::string>()] = sample_of(field);
    return out;
  }
  // Any type name not handled above, such as "any", gets null.
  return nullptr;
}
// The number 5 is wrong for strings and enums, and the string "5" is wrong for the other concrete
// types. Neither would be refused by "any", so the caller leaves that type out for arguments.
json refused_sample_of(const json& type) { return type["type"] == "string" || type["type"] == "enum" ? json(5) : json("5"); }

// The description is what the pages' types are made from: every argument and object field it names
// must be decoded as it says. Without a Core no command runs, so a decoding that succeeds shows as
// the missing Core's failure instead of an argument's.
TEST(Commands, EveryArgumentIsDecodedAsTheDescriptionSays) {
  InProcessApp app;
  app.app().manage(nullptr);
  std::vector<std::string> faults;
  // A refusal counts only if the error names the expected argument in backticks; a failure for
  // another reason, such as the missing Core, is recorded as a fault.
  const auto expect_refused = [&](const std::string& command, const json& args, const std::string& key,
                                  const std::string& what) {
    const auto answer = app.call(command, args);
    if (answer || answer.error().find("invalid args `" + key + "`") == std::string::npos)
      faults.push_back(command + ": " + what + " was not refused");
  };
  const auto description = duskreel_lib::command_table().describe();
  for (const auto& command : description["commands"]) {
    const auto name = command["name"].get<std::string>();
    // `all` carries every argument and `required` leaves out the optional ones. Both must decode,
    // which proves that arguments described as optional really can be absent.
    auto all = json::object();
    auto required = json::object();
    for (const auto& arg : command["args"]) {
      all[arg["key"].get<std::string>()] = sample_of(arg);
      if (!arg["optional"]) required[arg["key"].get<std::string>()] = sample_of(arg);
    }
    // Only commands that need the Core are tried with valid arguments, since the missing Core
    // stops them. A command without that need would really run, so it gets only the refusal checks
    // below.
    if (command["core"]) {
      for (const auto& args : {all, required}) {
        const auto answer = app.call(name, args);
        // Success is a fault too: with no Core, a command marked as needing one has to fail, and
        // with an error that does not concern its arguments.
        if (answer || answer.error().find("invalid args") != std::string::npos)
          faults.push_back(name + ": " + args.dump() + " was not decoded");
      }
    }
    for (const auto& arg : command["args"]) {
      const auto key = arg["key"].get<std::string>();
      // Each probe starts from a fresh copy of the full set and changes one place, so a refusal
      // can be traced to that change.
      const auto with = [&](const auto& change) {
        auto args = all;
        change(args);
        return args;
      };
      if (arg["type"] != "any")
        expect_refused(name, with([&](json& args) { args[key] = refused_sample_of(arg); }), key, key + " of another type");
      if (!arg["optional"]) expect_refused(name, with([&](json& args) { args.erase(key); }), key, "no " + key);
      // Object arguments are probed one level deep: each direct field is given a wrong type and,
      // if required, removed.
      if (arg["type"] != "object") continue;
      for (const auto& field : arg["fields"]) {
        const auto field_key = field["key"].get<std::string>();
        // The expected key is the outer argument, because that is the name under which the decoder
        // reports a bad field.
        expect_refused(name, with([&](json& args) { args[key][field_key] = refused_sample_of(field); }), key,
                       key + "." + field_key + " of another type");
        if (!field["optional"])
          expect_refused(name, with([&](json& args) { args[key].erase(field_key); }), key, "no " + key + "." + field_key);
      }
    }
  }
  // Comparing the collected list with an empty one prints all faults in a single run instead of
  // stopping at the first.
  EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST(Commands, TheDescriptionNamesTheJobsWithTheirSchedulesAndTheirTimesAsSettings) {
  const ferrow_core::JobRun idle = [](ferrow_core::App&) {};
  const std::vector<ferrow_core::JobSpec> jobs = {
      {"poll", ferrow_core::Interval{90min, 1s}, idle},
      {"weekends", ferrow_core::Daily{"weekends.time", "09:05", std::vector<std::uint8_t>{5, 6}}, idle},
      {"nightly", ferrow_core::Daily{"nightly.time", "23:00", std::nullopt}, idle},
  };
  const std::array<std::string_view, 1> settings = {"shared"};
  ferrow_core::CommandTable table;
  table.add_settings(settings).add_jobs(jobs);
  const auto description = table.describe();
  // 90 minutes become 5400 seconds, and the interval's second value, 1s, does not appear. A daily
  // job without a day list is described with null days.
  EXPECT_EQ(description["jobs"], nlohmann::ordered_json::parse(R"([
    {"id": "poll", "periodSeconds": 5400},
    {"id": "weekends", "timeKey": "weekends.time", "defaultTime": "09:05", "days": [5, 6]},
    {"id": "nightly", "timeKey": "nightly.time", "defaultTime": "23:00", "days": null}])"));
  // Daily jobs contribute their time keys as settings with defaults, while a plainly added setting
  // has a null default. The list is sorted by key, not by order of adding: "shared" went in first
  // but comes second.
  EXPECT_EQ(description["settings"], nlohmann::ordered_json::parse(R"([
    {"key": "nightly.time", "default": "23:00"},
    {"key": "shared", "default": null},
    {"key": "weekends.time", "default": "09:05"}])"));
}

TEST(Commands, AnEventSettingOrJobAddedTwiceIsRefused) {
  const ferrow_core::JobRun idle = [](ferrow_core::App&) {};
  const std::array<std::string_view, 1> navigate = {"navigate"};
  const std::array<std::string_view, 1> time = {"a.time"};
  const std::vector<ferrow_core::JobSpec> job = {{"a", ferrow_core::Daily{"a.time", "08:00", std::nullopt}, idle}};
  const std::vector<ferrow_core::JobSpec> other_job_same_time = {{"b", ferrow_core::Daily{"a.time", "09:00", std::nullopt}, idle}};
  // The cases clash with the first table by event name, by a setting equal to a job's time key, by
  // a repeated job, and by a job with a new id that reuses the time key "a.time".
  const std::vector<std::function<void(ferrow_core::CommandTable&)>> second_adds = {
      [&](auto& table) { table.add_events(navigate); },
      [&](auto& table) { table.add_settings(time); },
      [&](auto& table) { table.add_jobs(job); },
      [&](auto& table) { table.add_jobs(other_job_same_time); },
  };
  for (std::size_t i = 0; i < second_adds.size(); ++i) {
    ferrow_core::CommandTable first;
    first.add_events(navigate).add_jobs(job);
    ferrow_core::CommandTable second;
    // The same addition must pass on an empty table, so the throws below come from the clash and
    // not from the entry itself.
    second_adds[i](second);
    auto copy = second;
    EXPECT_THROW(second_adds[i](first), std::logic_error) << "case " << i;
    EXPECT_THROW(first.merge(std::move(copy)), std::logic_error) << "merged case " << i;
  }
}

TEST(Commands, EveryEventTheCommandsSendIsDescribed) {
  InProcessApp app;
  // The title is added first so that the removal has an entry to act on.
  ASSERT_TRUE(app.call("watchlist_add", {{"item", {{"tmdbId", 7}, {"type", "movie"}, {"title", "A"}}}}));
  ASSERT_TRUE(app.call("watchlist_remove", {{"tmdbId", 7}, {"kind", "movie"}}));
  ASSERT_TRUE(app.call("catalogue_notice_dismiss"));
  ferrow_core::open_route(app.app(), "/watchlist");
  const auto described = duskreel_lib::command_table().describe()["events"].get<std::set<std::string>>();
  std::set<std::string> sent;
  for (const auto& event : app.events()) sent.insert(event["event"].get<std::string>());
  // Without this lower bound the loop below would pass even if no event had been sent.
  EXPECT_GE(sent.size(), 3u);
  for (const auto& name : sent) EXPECT_TRUE(described.contains(name)) << name;
}

TEST(Commands, FrontendReadyHandsOverTheLatestRouteOnce) {
  InProcessApp app;
  EXPECT_EQ(*app.call("frontend_ready"), nullptr);
  ferrow_core::open_route(app.app(), "/watchlist");
  ferrow_core::open_route(app.app(), "/title?type=tv&id=1399");
  // The second route replaced the first, and reading it clears it, so the next call answers null
  // again.
  EXPECT_EQ(*app.call("frontend_ready"), "/title?type=tv&id=1399");
  EXPECT_EQ(*app.call("frontend_ready"), nullptr);
  // Each open_route also told the pages.
  const auto events = app.events();
  // Two events, one for each open_route, including the route that was replaced; the three
  // frontend_ready calls sent none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], json({{"event", "navigate"}, {"payload", "/title?type=tv&id=1399"}}));
}

TEST(Commands, CommandsThatNeedTheCoreFailBeforeSetUpRegisteredIt) {
  InProcessApp app;
  app.app().manage(nullptr);
  auto answer = app.call("product_info");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("core"), std::string::npos);
  EXPECT_NE(answer.error().find("product_info"), std::string::npos);
  // Without the Core, open_route still tells the pages.
  ferrow_core::open_route(app.app(), "/x");
  // Exactly one event also shows that the failed product_info call sent nothing.
  EXPECT_EQ(app.events().size(), 1u);
}

TEST(Commands, ProductInfoKeepsItsMemberOrder) {
  InProcessApp app;
  auto answer = app.call("product_info");
  ASSERT_TRUE(answer);
  std::vector<std::string> keys;
  for (auto& [key, value] : answer->items()) keys.push_back(key);
  // The keys are compared as a list, so a reordered member fails the test just as a missing one
  // does.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "brand", "base", "color", "emoji", "tagline", "scheme", "packaged",
                                            "version"}));
  EXPECT_EQ((*answer)["version"], duskreel_lib::identity::version());
  EXPECT_EQ((*answer)["emoji"], "\xF0\x9F\x8E\xAC");
  EXPECT_EQ((*answer)["packaged"], false);
}

TEST(Commands, ProductInfoAnswersTheRecordOfTheCoreManagedNow) {
  InProcessApp app;
  // Asking once before the swap would expose an answer kept from the first Core.
  ASSERT_TRUE(app.call("product_info"));
  auto other = std::make_shared<ferrow_core::Core>();
  other->info = app.core().info;
  other->info.version = "9.9.9";
  // The quote and backslash need escaping in JSON, and the text must still come back unchanged.
  other->info.tagline = "Quotes \" and a backslash \\ survive";
  app.app().manage(other);
  auto answer = app.call("product_info");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["version"], "9.9.9");
  EXPECT_EQ((*answer)["tagline"], other->info.tagline);
}

// The stored text must be exactly "1": "01" and " 1" are false, so the value is not parsed as a
// number. Each case has its own app, and the absent case stores nothing.
TEST(Commands, WidgetGetIsOnlyTrueForExactlyOne) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"", false}, {std::nullopt, false}};
  for (const auto& [value, expected] : cases) {
    InProcessApp app;
    if (value) {
      ASSERT_TRUE(app.db().set_setting("widget", *value));
    }
    EXPECT_EQ(*app.call("widget_get"), expected) << value.value_or("(absent)");
  }
}

// Switching off stores "0" instead of removing the key, and "1" is the one text that widget_get
// reads as true.
TEST(Commands, WidgetSetStoresTheSwitch) {
  InProcessApp app;
  ASSERT_TRUE(app.call("widget_set", {{"on", true}}));
  EXPECT_EQ(app.db().setting("widget"), "1");
  ASSERT_TRUE(app.call("widget_set", {{"on", false}}));
  EXPECT_EQ(app.db().setting("widget"), "0");
}

TEST(Commands, SettingsRoundTrip) {
  InProcessApp app;
  EXPECT_EQ(*app.call("settings_all"), nlohmann::ordered_json::object());
  ASSERT_TRUE(app.call("settings_set", {{"key", "notify.tonight_time"}, {"value", "21:05"}}));
  // A second write to the same key replaces the value, so the final listing has two entries, not
  // three.
  ASSERT_TRUE(app.call("settings_set", {{"key", "notify.tonight_time"}, {"value", "22:00"}}));
  ASSERT_TRUE(app.call("settings_set", {{"key", "onboarded"}, {"value", "1"}}));
  EXPECT_EQ(*app.call("settings_all"), nlohmann::ordered_json({{"notify.tonight_time", "22:00"}, {"onboarded", "1"}}));
}

}  // namespace
