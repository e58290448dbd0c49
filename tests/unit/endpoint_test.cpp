// Where the program finds its catalogue service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/net/endpoint.hpp"
#include "tests/support/support.hpp"

using ferrow_core::find_service;
using ferrow_core::read_service_configuration;

namespace {

// A line that is not understood is skipped and reading goes on; the problems are joined with "; "
// in line order, counting from 1.
TEST(ServiceConfiguration, ReadsBaseAndAuthorityAndNamesWhatItSkips) {
  struct Case {
    const char* text;
    const char* base;
    const char* ca_file;
    const char* problem;
  };
  const Case cases[] = {
      {"base = https://127.0.0.1:47331\nca_file = /home/u/ca.pem\n", "https://127.0.0.1:47331", "/home/u/ca.pem", ""},
      {"# written by duskreel-service setup\r\n\r\n  base=https://a.example\t\r\n", "https://a.example", "", ""},
      {"base = https://a.example\nport = 8443\nbase\n", "https://a.example", "",
       "line 2 is not \"base = …\" or \"ca_file = …\"; line 3 is not \"base = …\" or \"ca_file = …\""},
      {"base =\n", "", "", "line 1 is not \"base = …\" or \"ca_file = …\""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_service_configuration(c.text);
    EXPECT_EQ(read.base, c.base);
    EXPECT_EQ(read.ca_file.string(), c.ca_file);
    EXPECT_EQ(read.problem, c.problem);
  }
}

// The environment (development, tests) wins over the file, which wins over the build's default;
// the authority is read once, and one that cannot be read is named, never trusted half.
TEST(ServiceConfiguration, TheEnvironmentThenTheFileThenTheBuild) {
  test_support::TempDir dir;
  const auto file = dir / "service.conf";
  // One header line is enough, because the text is handed on as read and not checked as a
  // certificate here.
  std::ofstream(dir / "ca.pem") << "-----BEGIN CERTIFICATE-----\n";
  std::ofstream(file) << "base = https://127.0.0.1:50000\nca_file = " << (dir / "ca.pem").string() << "\n";
  // Values inherited from the shell that runs the tests would win over the file.
  unsetenv("FERROW_SERVICE_BASE");
  unsetenv("FERROW_CA_FILE");

  auto found = find_service(file, "https://127.0.0.1:47331");
  EXPECT_EQ(found.base, "https://127.0.0.1:50000");
  EXPECT_EQ(found.ca_pem, "-----BEGIN CERTIFICATE-----\n");
  EXPECT_EQ(found.found_in, file.string());

  setenv("FERROW_SERVICE_BASE", "https://127.0.0.1:8443", 1);
  // The file still names a readable ca.pem, but the environment's choice is final: the result is
  // an empty authority and a problem, not the file's certificate.
  setenv("FERROW_CA_FILE", (dir / "missing.pem").c_str(), 1);
  found = find_service(file, "https://127.0.0.1:47331");
  EXPECT_EQ(found.base, "https://127.0.0.1:8443");
  EXPECT_EQ(found.ca_pem, "");
  EXPECT_EQ(found.problem, "cannot read the authority file " + (dir / "missing.pem").string());

  // The environment belongs to the whole process, so the variables must go before the lookup below
  // can reach the build's default, and so that later tests do not see them.
  unsetenv("FERROW_SERVICE_BASE");
  unsetenv("FERROW_CA_FILE");
  found = find_service(dir / "none.conf", "https://127.0.0.1:47331");
  EXPECT_EQ(found.base, "https://127.0.0.1:47331");
  EXPECT_EQ(found.found_in, "the build");
  EXPECT_TRUE(found.ca_file.empty());
}

}  // namespace
