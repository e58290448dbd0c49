// The page ⇄ native bridge of the desktop shell, driven by a probe program whose own pages call
// commands and report what they got back (see probe/).
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/gui/gui_support.hpp"
#include "tests/standin/standin_process.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The strict policy of the app's pages, and one that lets inline scripts and data: frames run.
constexpr const char* permissive_policy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; frame-src data:; img-src 'self' https:; "
    "connect-src 'self' ipc:";

class Bridge : public ::testing::Test {
 protected:
  std::unique_ptr<gui::Program> start(const std::vector<std::string>& args = {},
                                      std::map<std::string, std::string> env = {}) {
    env["XDG_DATA_HOME"] = (home_.path() / "data").string();
    env["XDG_CACHE_HOME"] = (home_.path() / "cache").string();
    env["FERROW_LOG_STYLE"] = "never";
    const auto io = home_.path() / ("run" + std::to_string(++runs_));
    std::filesystem::create_directories(io);
    return std::make_unique<gui::Program>(GUI_PROBE, args, env, io);
  }

  // The JSON of the first line "report <label> {...}" whose object has what = kind.
  static std::optional<json> report(const std::string& out, const std::string& label, const std::string& kind) {
    std::istringstream lines(out);
    const std::string prefix = "report " + label + " ";
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with(prefix)) continue;
      auto value = json::parse(line.substr(prefix.size()), nullptr, false);
      if (value.is_object() && value.value("what", "") == kind) return value;
    }
    return std::nullopt;
  }

  static std::optional<json> wait_for_report(gui::Program& probe, const std::string& label, const std::string& kind) {
    std::optional<json> found;
    gui::eventually([&] {
      found = report(probe.out(), label, kind);
      return found.has_value();
    }, 30s);
    return found;
  }

 private:
  test_support::TempDir home_;
  int runs_ = 0;
};

TEST_F(Bridge, CommandsAnswerInEveryWayAndEventsReachEveryPage) {
  auto probe = start();
  for (const std::string label : {"main", "upnext"}) {
    const auto boot = wait_for_report(*probe, label, "boot");
    ASSERT_TRUE(boot) << probe->out() << probe->err();
    // Answered from a worker thread.
    EXPECT_EQ((*boot)["echo"]["status"], 200);
    EXPECT_EQ(json::parse((*boot)["echo"]["body"].get<std::string>()), json({{"n", 42}}));
    // A failure: a non-200 status and the text as a JSON string.
    EXPECT_EQ((*boot)["fail"]["status"], 400);
    EXPECT_EQ((*boot)["fail"]["body"], "\"it failed\"");
    // A command that never answers still ends the request.
    EXPECT_EQ((*boot)["silent"]["status"], 500);
    // The arguments arrived as the page sent them, labelled with the calling window.
    EXPECT_NE(probe->out().find("call " + label + " echo {\"n\":41}"), std::string::npos);

    // An event emitted from a worker thread reached this page.
    const auto event = wait_for_report(*probe, label, "event");
    ASSERT_TRUE(event) << probe->out();
    EXPECT_EQ((*event)["name"], "ping");
    EXPECT_EQ((*event)["payload"], json({{"n", 7}}));
  }
}

TEST_F(Bridge, PolicyHeaderBlocksInlineScripts) {
  auto probe = start();
  const auto boot = wait_for_report(*probe, "main", "boot");
  ASSERT_TRUE(boot) << probe->out() << probe->err();
  EXPECT_EQ((*boot)["inline"], false);
}

TEST_F(Bridge, FrameOfAnotherOriginInsideOurPageCannotCallCommands) {
  auto probe = start({"--csp", permissive_policy});
  const auto boot = wait_for_report(*probe, "main", "boot");
  ASSERT_TRUE(boot) << probe->out() << probe->err();
  // Under this policy the inline script runs: the page is the same, only the header differs.
  EXPECT_EQ((*boot)["inline"], true);
  EXPECT_EQ((*boot)["frame"], "blocked");
  EXPECT_EQ(probe->out().find("from-frame"), std::string::npos) << probe->out();
}

TEST_F(Bridge, AViewThatLeftOurPagesCannotCallCommandsEvenFromOurOrigin) {
  auto probe = start({"--csp", permissive_policy});
  // The page went to a blob: document of its own origin, which tried a call, then came back.
  const auto left = wait_for_report(*probe, "main", "left");
  ASSERT_TRUE(left) << probe->out() << probe->err();
  EXPECT_EQ((*left)["result"], "blocked");
  EXPECT_EQ(probe->out().find("from-blob"), std::string::npos) << probe->out();
}

TEST_F(Bridge, ServiceImagesLoadOnlyWhenTheServiceCertificateChecksOutAgainstTheExtraAuthorities) {
  standin_test::StandinProcess service;
  ASSERT_GT(service.port(), 0);
  {
    auto trusting = start({}, {{"FERROW_SERVICE_BASE", service.base()}, {"FERROW_CA_FILE", service.ca_file()}});
    const auto image = wait_for_report(*trusting, "main", "image");
    ASSERT_TRUE(image) << trusting->out() << trusting->err();
    EXPECT_EQ((*image)["result"], "loaded") << trusting->err();
  }
  // The same service without its authority: the web view refuses the certificate.
  auto plain = start({}, {{"FERROW_SERVICE_BASE", service.base()}, {"FERROW_CA_FILE", ""}});
  const auto image = wait_for_report(*plain, "main", "image");
  ASSERT_TRUE(image) << plain->out() << plain->err();
  EXPECT_EQ((*image)["result"], "error");
}

TEST_F(Bridge, ServiceImagesDoNotLoadWhenTheExtraAuthoritiesDidNotSignTheServiceCertificate) {
  standin_test::StandinProcess service;
  standin_test::StandinProcess other;  // only its authority is used: a valid one that signed another server
  ASSERT_GT(service.port(), 0);
  ASSERT_GT(other.port(), 0);
  auto probe = start({}, {{"FERROW_SERVICE_BASE", service.base()}, {"FERROW_CA_FILE", other.ca_file()}});
  const auto image = wait_for_report(*probe, "main", "image");
  ASSERT_TRUE(image) << probe->out() << probe->err();
  EXPECT_EQ((*image)["result"], "error");
  EXPECT_NE(probe->err().find("the pages do not trust " + service.base()), std::string::npos) << probe->err();
}

}  // namespace
