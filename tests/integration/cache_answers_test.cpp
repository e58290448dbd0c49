// Answers from the response cache through the real bridge: encoded once per stored copy, byte for
// byte what encoding the decoded data gives, with repeated names and odd number forms.
#include <gtest/gtest.h>

#include "core/net/http.hpp"
#include "tests/standin/standin_process.hpp"
#include "tests/support/support.hpp"

namespace {

using nlohmann::json;
using test_support::HeadlessApp;

// What the program answered before answers were kept encoded: the data decoded, then encoded.
std::string reference_answer(const std::string& body, const std::string& source, std::int64_t fetched_at) {
  const ferrow_core::FetchResult result{json::parse(body), source, fetched_at};
  return result.to_json().dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(CacheAnswers, AreByteForByteTheDecodedDataEncoded) {
  standin_test::StandinProcess service;
  HeadlessApp app({.env = {{"FERROW_SERVICE_BASE", service.base()}, {"FERROW_CA_FILE", service.ca_file()}}});
  ASSERT_TRUE(app.ready()) << app.err();
  const std::string body = R"({ "b": 1, "a": 1.0e2, "b": [2, -0.5E-3, 12345678901234567890], "s": "\u00e9\ud83d\ude00 \"q\"", "z": {"y": null, "x": true} })";
  auto control = service.client();
  ASSERT_TRUE(control->Post("/__control/fault", json{{"path", "/api/trending"}, {"status", 200}, {"body", body}}.dump(),
                            "application/json"));
  const std::string args = R"({"path":"/api/trending","maxAgeSec":3600})";
  const auto live = app.invoke_raw("api_get", args);
  ASSERT_EQ(live.status, 200) << live.body;
  const auto fetched_at = json::parse(live.body)["fetchedAt"].get<std::int64_t>();
  EXPECT_EQ(live.body, reference_answer(body, "live", fetched_at));
  for (int i = 0; i < 2; ++i) {
    const auto cached = app.invoke_raw("api_get", args);
    EXPECT_EQ(cached.body, reference_answer(body, "cache", fetched_at));
  }
}

}  // namespace
