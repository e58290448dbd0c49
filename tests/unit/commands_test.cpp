// The command table: argument decoding, the route hand-over and the generic commands.
#include <gtest/gtest.h>

#include "core/desktop/windows.hpp"
#include "tests/support/in_process.hpp"

using nlohmann::json;
using test_support::InProcessApp;

namespace {

struct DecodeCase {
  std::string command;
  json args;
  std::string failure;  // empty: the call succeeds
};

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, FailsWithTheInvalidArgsTextOrRuns) {
  InProcessApp app;
  const auto& c = GetParam();
  auto answer = app.call(c.command, c.args);
  if (c.failure.empty()) {
    EXPECT_TRUE(answer) << answer.error();
  } else {
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), c.failure);
  }
}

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
  ferrow_core::CommandTable other;
  other.add("product_info", ferrow_core::CommandKind::sync, answer_null);
  EXPECT_THROW(table.merge(std::move(other)), std::logic_error);
}

TEST(Commands, FrontendReadyHandsOverTheLatestRouteOnce) {
  InProcessApp app;
  EXPECT_EQ(*app.call("frontend_ready"), nullptr);
  ferrow_core::open_route(app.app(), "/watchlist");
  ferrow_core::open_route(app.app(), "/title?type=tv&id=1399");
  EXPECT_EQ(*app.call("frontend_ready"), "/title?type=tv&id=1399");
  EXPECT_EQ(*app.call("frontend_ready"), nullptr);
  // Each open_route also told the pages.
  const auto events = app.events();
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
  EXPECT_EQ(app.events().size(), 1u);
}

TEST(Commands, ProductInfoKeepsItsMemberOrder) {
  InProcessApp app;
  auto answer = app.call("product_info");
  ASSERT_TRUE(answer);
  std::vector<std::string> keys;
  for (auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "brand", "base", "color", "emoji", "tagline", "scheme", "packaged",
                                            "version"}));
  EXPECT_EQ((*answer)["version"], "0.2.3");
  EXPECT_EQ((*answer)["emoji"], "\xF0\x9F\x8E\xAC");
  EXPECT_EQ((*answer)["packaged"], false);
}

TEST(Commands, ProductInfoAnswersTheRecordOfTheCoreManagedNow) {
  InProcessApp app;
  ASSERT_TRUE(app.call("product_info"));
  auto other = std::make_shared<ferrow_core::Core>();
  other->info = app.core().info;
  other->info.version = "9.9.9";
  other->info.tagline = "Quotes \" and a backslash \\ survive";
  app.app().manage(other);
  auto answer = app.call("product_info");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["version"], "9.9.9");
  EXPECT_EQ((*answer)["tagline"], other->info.tagline);
}

TEST(Commands, WidgetGetIsOnlyTrueForExactlyOne) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"1", true}, {"true", false}, {"01", false}, {" 1", false}, {"", false}, {std::nullopt, false}};
  for (const auto& [value, expected] : cases) {
    InProcessApp app;
    if (value) ASSERT_TRUE(app.db().set_setting("widget", *value));
    EXPECT_EQ(*app.call("widget_get"), expected) << value.value_or("(absent)");
  }
}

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
  ASSERT_TRUE(app.call("settings_set", {{"key", "notify.tonight_time"}, {"value", "22:00"}}));
  ASSERT_TRUE(app.call("settings_set", {{"key", "onboarded"}, {"value", "1"}}));
  EXPECT_EQ(*app.call("settings_all"), nlohmann::ordered_json({{"notify.tonight_time", "22:00"}, {"onboarded", "1"}}));
}

}  // namespace
