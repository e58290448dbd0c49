#include "tests/support/service.hpp"

#include <cstdlib>

namespace test_support {

void ServiceTest::SetUpTestSuite() {
  if (!server_) server_ = std::make_unique<standin_test::StandinProcess>();
  // The client trusts the stand-in's throw-away authority on top of the system's.
  setenv("FERROW_CA_FILE", server_->ca_file().c_str(), 1);
}

void ServiceTest::SetUp() {
  control_post("/__control/reset", nlohmann::json::object());
  control_post("/__control/catalogue/reset", nlohmann::json::object());
  app_ = std::make_unique<InProcessApp>(server_->base());
}

nlohmann::json ServiceTest::control_post(const std::string& path, const nlohmann::json& body) {
  auto client = server_->client();
  auto response = client->Post(path, body.dump(), "application/json");
  EXPECT_TRUE(response && response->status == 200) << path;
  return response ? nlohmann::json::parse(response->body, nullptr, false) : nlohmann::json();
}

void ServiceTest::fault(const nlohmann::json& fault) { control_post("/__control/fault", fault); }

nlohmann::json ServiceTest::counters() {
  auto response = server_->client()->Get("/__control/counters");
  return response ? nlohmann::json::parse(response->body, nullptr, false) : nlohmann::json();
}

int ServiceTest::requests_to(const std::string& path) { return counters()["requests"].value(path, 0); }

std::vector<std::string> ServiceTest::request_log() {
  auto response = server_->client()->Get("/__control/requests");
  if (!response) return {};
  return nlohmann::json::parse(response->body).get<std::vector<std::string>>();
}

std::vector<nlohmann::json> ServiceTest::events(const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& event : app_->events()) {
    if (event["event"] == name) out.push_back(event["payload"]);
  }
  return out;
}

}  // namespace test_support
