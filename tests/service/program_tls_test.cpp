// The service's own authority and loopback certificate.
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "service/program/tls.hpp"
#include "tests/service/temp_folder.hpp"

namespace duskreel_service {
namespace {

namespace fs = std::filesystem;
using duskreel_test::read_bytes;
using duskreel_test::TempFolder;

// The files ensure_tls keeps in its folder: the authority and its key, then the server's
// certificate and key.
constexpr const char* kNames[] = {"ca.pem", "ca.key", "server.pem", "server.key"};

// A copy of all four files, to compare with a later one: a certificate or key made again would
// have other bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const char* name : kNames) files[name] = read_bytes(folder / name);
  return files;
}

mode_t mode_of(const fs::path& file) {
  struct stat info {};
  // The mask keeps the setuid, setgid and sticky bits, so a stray one fails the comparison too.
  // The 0 for a file that cannot be read matches none of the expected modes.
  return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A server on 127.0.0.1 with the folder's certificate, answering "pong".
class Served {
 public:
  explicit Served(const TlsFiles& tls) : server_(tls.server_cert.c_str(), tls.server_key.c_str()) {
    server_.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    // Binding comes before the thread starts, so the port is known by the time the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The socket listens already; wait for the loop, so that a stop cannot come before it.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Served() {
    // Stopping makes listen_after_bind return; the join would otherwise wait for ever. Destroying
    // a thread that was not joined would end the program.
    server_.stop();
    thread_.join();
  }
  bool valid() const { return server_.is_valid() && port_ > 0; }

  // Whether a client that trusts `ca` alone reaches the server under `host`.
  std::string ask(const std::string& host, const fs::path& ca) {
    httplib::SSLClient client(host, port_);
    client.set_ca_cert_path(ca.c_str());
    client.enable_server_certificate_verification(true);
    auto res = client.Get("/ping");
    if (!res) return httplib::to_string(res.error());
    return res->body;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(ServiceTls, MadeOnceThenKept) {
  TempFolder folder;
  // Not there yet: ensure_tls creates the folder, open to its owner alone.
  const auto data = folder / "data";
  const auto made = ensure_tls(data);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->ca_cert, data / "ca.pem");
  EXPECT_EQ(mode_of(data / "ca.key"), 0600u);
  EXPECT_EQ(mode_of(data / "server.key"), 0600u);
  EXPECT_EQ(mode_of(data), 0700u);
  const auto first = contents(data);
  for (const auto& [name, text] : first) EXPECT_FALSE(text.empty()) << name;

  const auto again = ensure_tls(data);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(contents(data), first);
}

TEST(ServiceTls, AClientTrustingOnlyTheAuthorityConnects) {
  TempFolder folder;
  const auto tls = ensure_tls(folder / "service");
  // Made by the same function, so what sets it apart for the client is which authority signed.
  const auto stranger = ensure_tls(folder / "stranger");
  ASSERT_TRUE(tls && stranger);
  Served served(*tls);
  ASSERT_TRUE(served.valid());
  EXPECT_EQ(served.ask("127.0.0.1", tls->ca_cert), "pong");
  EXPECT_EQ(served.ask("localhost", tls->ca_cert), "pong");
  EXPECT_NE(served.ask("127.0.0.1", stranger->ca_cert), "pong") << "another authority is trusted";
}

TEST(ServiceTls, AServerCertificateOfAnotherAuthorityIsMadeAgain) {
  TempFolder folder;
  const auto service = folder / "service";
  const auto stranger = folder / "stranger";
  ASSERT_TRUE(ensure_tls(service) && ensure_tls(stranger));
  const auto authority = read_bytes(service / "ca.pem");
  // Certificate and key are copied together, so they still fit each other and only the signing
  // authority is wrong.
  for (const char* name : {"server.pem", "server.key"})
    fs::copy_file(stranger / name, service / name, fs::copy_options::overwrite_existing);

  const auto tls = ensure_tls(service);
  ASSERT_TRUE(tls) << tls.error();
  EXPECT_EQ(read_bytes(service / "ca.pem"), authority) << "the authority the application trusts changed";
  EXPECT_NE(read_bytes(service / "server.pem"), read_bytes(stranger / "server.pem"));
  Served served(*tls);
  EXPECT_EQ(served.ask("127.0.0.1", tls->ca_cert), "pong");
}

TEST(ServiceTls, ADamagedAuthorityIsNamedNotReplaced) {
  TempFolder folder;
  ASSERT_TRUE(ensure_tls(folder.path()));
  duskreel_test::write_text(folder / "ca.pem", "not a certificate");
  const auto tls = ensure_tls(folder.path());
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error(), (folder / "ca.pem").string() + " is damaged (remove it to have it made again)");
  // The file stays as it was found: clients that trust the old authority would not accept a new
  // one.
  EXPECT_EQ(read_bytes(folder / "ca.pem"), "not a certificate");
}

}  // namespace
}  // namespace duskreel_service
