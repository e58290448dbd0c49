// The catalogue service on this computer, started by the application when nothing answers at its
// loopback address: the real duskreel-service in a throw-away home.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/start/local_service.hpp"
#include "core/os/process.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace ferrow_core;
using namespace std::chrono_literals;
using test_support::TempDir;

// A loopback port nothing listens on (free a moment ago).
int free_port() {
  // The address is bound with port 0, so the kernel picks a free one, and getsockname reads it
  // back before the socket is closed. Nothing reserves the port afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string base_at(int port) { return "https://127.0.0.1:" + std::to_string(port); }

// The service and this process see the same throw-away home; the service keeps the port it is given.
class LocalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables are set in this process, and a service started from it inherits them, so both
    // work in the same directories.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    // A value left in the developer's shell would otherwise take the place of the address under
    // test.
    unsetenv("FERROW_SERVICE_BASE");
    unsetenv("FERROW_CA_FILE");
    std::filesystem::create_directories(home_ / "config" / "duskreel-service");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any service reads it.
    std::ofstream(home_ / "config" / "duskreel-service" / "service.conf") << "listen = 127.0.0.1:" << port_ << "\n";
  }
  std::filesystem::path connection_file() const { return home_ / "config" / "duskreel" / "service.conf"; }
  // The fallback address uses a fresh port, not port_. If base later names port_, it can only have
  // come from the service that was started.
  ServiceEndpoint configured() const { return find_service(connection_file(), base_at(free_port())); }

  TempDir home_;
  int port_ = free_port();
  const std::filesystem::path program_ = test_support::bin("duskreel-service");
};

TEST(ReadyLine, TakesOnlyALoopbackAddressAndAnAbsoluteAuthority) {
  const auto ready = parse_ready_line("ready https://127.0.0.1:47331 /home/u/.local/share/duskreel-service/ca.pem");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->base, "https://127.0.0.1:47331");
  EXPECT_EQ(ready->ca_file, "/home/u/.local/share/duskreel-service/ca.pem");
  // Each line breaks one thing: missing parts, a relative certificate path, a host that is not
  // loopback, no space after the first word, or a different first word.
  for (const char* line : {"", "ready", "ready https://127.0.0.1:47331", "ready https://127.0.0.1:47331 ca.pem",
                           "ready https://example.org:443 /ca.pem", "readyhttps://127.0.0.1:1 /ca.pem",
                           "listening https://127.0.0.1:47331 /ca.pem"})
    EXPECT_FALSE(parse_ready_line(line)) << line;
}

TEST_F(LocalServiceTest, StartsTheServiceWhenNothingAnswersAndStopsItWithTheApplication) {
  auto endpoint = configured();
  // ensure() changes the endpoint it is given: address, certificate path and certificate text
  // become those of the started service.
  auto service = LocalService::ensure(endpoint, program_);
  ASSERT_TRUE(service->started_here()) << "nothing started for " << endpoint.base;
  EXPECT_EQ(endpoint.base, base_at(port_));
  EXPECT_EQ(endpoint.ca_file, home_ / "data" / "duskreel-service" / "ca.pem");
  EXPECT_NE(endpoint.ca_pem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_TRUE(platform::loopback_port_answers(port_));

  // The next start of the application reads the address the service wrote and finds it answering.
  auto next = find_service(connection_file(), "https://127.0.0.1:1");
  // The fallback given above was port 1, so a match with port_ proves that the address was read
  // from the connection file.
  EXPECT_EQ(next.base, base_at(port_));
  EXPECT_EQ(next.ca_file, endpoint.ca_file);
  // Something already answers there, so this second object starts nothing, and its end leaves the
  // running service alone: the restart below still works.
  EXPECT_FALSE(LocalService::ensure(next, program_)->started_here());

  ASSERT_TRUE(service->restart());
  EXPECT_TRUE(platform::loopback_port_answers(port_)) << "not back after a restart";

  // Destroying the owner stops the service. The port is polled because it may take a moment to go
  // quiet.
  service.reset();
  EXPECT_TRUE(test_support::eventually([&] { return !platform::loopback_port_answers(port_); }))
      << "the service outlived the application";
}

TEST_F(LocalServiceTest, StartsNothingForAnAddressItDoesNotOwn) {
  struct Case {
    const char* what;
    const char* base;
    bool from_environment;
  };
  // Kept in a variable of its own because the table below holds only a pointer into it.
  const std::string loopback = base_at(free_port());
  const Case cases[] = {
      {"named by FERROW_SERVICE_BASE", loopback.c_str(), true},
      {"another computer", "https://media.home.example:8443", false},
      {"plain http", "http://127.0.0.1:8080", false},
  };
  for (const auto& c : cases) {
    ServiceEndpoint endpoint;
    endpoint.base = c.base;
    // The first case is an unused https loopback address, which would otherwise qualify for a
    // start. Only this flag rules it out.
    endpoint.named_by_environment = c.from_environment;
    EXPECT_FALSE(LocalService::ensure(endpoint, program_)->started_here()) << c.what;
    EXPECT_EQ(endpoint.base, c.base) << c.what;
  }
  auto endpoint = configured();
  const auto before = endpoint.base;
  // This address does qualify, but the program does not exist. The failed start must leave the
  // address untouched.
  EXPECT_FALSE(LocalService::ensure(endpoint, home_ / "no-such-program")->started_here());
  EXPECT_EQ(endpoint.base, before);
}

TEST_F(LocalServiceTest, AProgramThatNeverSaysReadyLeavesTheAddressAsConfigured) {
  // echo prints something that is no ready line, and false prints nothing and fails. Both end at
  // once.
  for (const char* program : {"/bin/echo", "/bin/false"}) {
    auto endpoint = configured();
    const auto before = endpoint.base;
    EXPECT_FALSE(LocalService::ensure(endpoint, program)->started_here()) << program;
    EXPECT_EQ(endpoint.base, before) << program;
  }
}

TEST(RunProgram, KeepsWhatItPrintedAndEndsWhatOutlivesItsTime) {
  // Both output streams land in one string. An exit code of 3 still counts as a completed run, so
  // the result holds a value and not an error.
  auto ran = platform::run_program("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, 10s, 1 << 16);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_EQ(ran->output, "out\nerr\n");

  // Output beyond the limit is dropped without failing the run: 100,000 bytes are written and the
  // first 1,000 kept.
  auto cut = platform::run_program("/bin/sh", {"-c", "head -c 100000 /dev/zero"}, 10s, 1000);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->output.size(), 1000u);

  // A program that outlives its time gives an error and no partial result: 30 seconds of sleep
  // against a limit of 300 ms.
  auto slow = platform::run_program("/bin/sleep", {"30"}, 300ms, 1000);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("did not finish"), std::string::npos) << slow.error();

  EXPECT_FALSE(platform::run_program("/no/such/program", {}, 1s, 1000));
}

}  // namespace
