#pragma once
// Tests against a catalogue service: the app in-process and pointed at it. The stand-in by default,
// with faults and counters through its control endpoints; a fixture may choose duskreel-service in
// its demo mode instead. One server of each per test binary, started when a test first needs it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/standin/standin_process.hpp"
#include "tests/support/in_process.hpp"

namespace test_support {

using standin_test::Program;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The program this test's app talks to.
  virtual Program program() const { return Program::standin; }
  standin_test::StandinProcess& server() { return *servers_[program()]; }
  InProcessApp& app() { return *app_; }

  // The stand-in's switches; a test on duskreel-service has none.
  void fault(const nlohmann::json& fault);
  nlohmann::json counters();
  int requests_to(const std::string& path);
  std::vector<std::string> request_log();
  // The events named so, in the order they were sent.
  std::vector<nlohmann::json> events(const std::string& name);

 private:
  nlohmann::json control_post(const std::string& path, const nlohmann::json& body);
  nlohmann::json control_get(const std::string& path);
  static inline std::map<Program, std::unique_ptr<standin_test::StandinProcess>> servers_;
  std::unique_ptr<InProcessApp> app_;
};

// A fixture's tests run against both programs: TEST_P, and
// INSTANTIATE_TEST_SUITE_P(Both, Fixture, test_support::kBothPrograms, test_support::program_name).
class OnEitherService : public ServiceTest, public ::testing::WithParamInterface<Program> {
 protected:
  Program program() const override { return GetParam(); }
};

inline const auto kBothPrograms = ::testing::Values(Program::standin, Program::service);
std::string program_name(const ::testing::TestParamInfo<Program>& info);

}  // namespace test_support
