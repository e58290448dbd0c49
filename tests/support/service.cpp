#include "tests/support/service.hpp"

#include <cstdlib>

namespace test_support {

void ServiceTest::SetUp() {
  // The lookup makes an empty slot for a program not met before, and the reference lets the next
  // line fill it in place. The map is static, so later tests find the running server there.
  auto& started = servers_[program()];
  if (!started) started = std::make_unique<standin_test::StandinProcess>(program());
  // The client trusts the server's throw-away authority on top of the system's.
  setenv("FERROW_CA_FILE", started->ca_file().c_str(), 1);
  if (program() == Program::standin) {
    control_post("/__control/reset", nlohmann::json::object());
    control_post("/__control/catalogue/reset", nlohmann::json::object());
  }
  app_ = std::make_unique<InProcessApp>(started->base());
}

nlohmann::json ServiceTest::control_post(const std::string& path, const nlohmann::json& body) {
  EXPECT_EQ(program(), Program::standin) << path << ": only the stand-in has control endpoints";
  auto client = server().client();
  auto response = client->Post(path, body.dump(), "application/json");
  EXPECT_TRUE(response && response->status == 200) << path;
  // With exceptions off, a body that is not JSON gives a discarded value; no response at all gives
  // null.
  return response ? nlohmann::json::parse(response->body, nullptr, false) : nlohmann::json();
}

nlohmann::json ServiceTest::control_get(const std::string& path) {
  EXPECT_EQ(program(), Program::standin) << path << ": only the stand-in has control endpoints";
  auto response = server().client()->Get(path);
  return response ? nlohmann::json::parse(response->body, nullptr, false) : nlohmann::json();
}

void ServiceTest::fault(const nlohmann::json& fault) { control_post("/__control/fault", fault); }

nlohmann::json ServiceTest::counters() { return control_get("/__control/counters"); }

// A path the counters do not list counts as 0.
int ServiceTest::requests_to(const std::string& path) { return counters()["requests"].value(path, 0); }

std::vector<std::string> ServiceTest::request_log() {
  const auto log = control_get("/__control/requests");
  return log.is_array() ? log.get<std::vector<std::string>>() : std::vector<std::string>{};
}

std::vector<nlohmann::json> ServiceTest::events(const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& event : app_->events()) {
    if (event["event"] == name) out.push_back(event["payload"]);
  }
  return out;
}

std::string program_name(const ::testing::TestParamInfo<Program>& info) {
  return info.param == Program::standin ? "Standin" : "Service";
}

}  // namespace test_support
