#pragma once

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace standin_test {

// Which program answers: the stand-in, with its switches and control routes, or duskreel-service
// in its demo mode, for tests that need no more than a well-behaved service.
enum class Program { standin, service };
// How a test's parameters name it.
inline void PrintTo(Program program, std::ostream *out) {
    *out << (program == Program::standin ? "stand-in" : "duskreel-service");
}

// The real stand-in binary (or duskreel-service), started as a child process with a fresh
// certificate folder (the service: fresh configuration and data folders), stopped with SIGTERM.
class StandinProcess {
public:
    explicit StandinProcess(Program program = Program::standin);
    ~StandinProcess();
    StandinProcess(const StandinProcess &) = delete;
    StandinProcess &operator=(const StandinProcess &) = delete;

    const std::string &ready_line() const { return ready_line_; }
    int port() const { return port_; }
    const std::string &ca_file() const { return ca_file_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // A client that trusts only the test CA and checks the server's name.
    std::unique_ptr<httplib::SSLClient> client() const;
    // Stops the server; returns its wait status.
    int stop();

private:
    void start(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &log);

    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string ready_line_;
    std::string ca_file_;
};

// One server per test suite; control state is reset before each test.
class StandinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static StandinProcess &server() { return *server_; }
    httplib::SSLClient &http() { return *client_; }

    httplib::Result get(const std::string &target) { return client_->Get(target); }
    httplib::Result post(const std::string &path, const nlohmann::json &body);
    httplib::Result post_raw(const std::string &path, const std::string &body);
    nlohmann::json get_json(const std::string &target);
    nlohmann::json counters();
    void set_fault(const nlohmann::json &fault);

private:
    static inline std::unique_ptr<StandinProcess> server_;
    std::unique_ptr<httplib::SSLClient> client_;
};

// Replaces bytes that are not UTF-8 with U+FFFD, as a lenient reader does.
std::string lossy_utf8(const std::string &bytes);
// A fresh link token.
std::string new_token();

}  // namespace standin_test
