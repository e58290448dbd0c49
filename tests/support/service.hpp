#pragma once
// Tests against the stand-in service: one server per test binary, the app in-process and pointed
// at it, faults and counters through the server's control endpoints.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/standin/standin_process.hpp"
#include "tests/support/in_process.hpp"

namespace test_support {

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  static standin_test::StandinProcess& server() { return *server_; }
  InProcessApp& app() { return *app_; }

  void fault(const nlohmann::json& fault);
  nlohmann::json counters();
  int requests_to(const std::string& path);
  std::vector<std::string> request_log();
  // The events named so, in the order they were sent.
  std::vector<nlohmann::json> events(const std::string& name);

 private:
  nlohmann::json control_post(const std::string& path, const nlohmann::json& body);
  static inline std::unique_ptr<standin_test::StandinProcess> server_;
  std::unique_ptr<InProcessApp> app_;
};

}  // namespace test_support
