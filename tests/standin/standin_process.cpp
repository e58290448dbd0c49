/*
 * Runs a server program as a child process and gives gtest suites a verified TLS client for it.
 * Construction prepares a temporary folder, starts the program and blocks until its ready line has
 * supplied the port and the CA file, both of which client() needs. The fixture keeps one such
 * process for a whole suite, but gives each test a new connection and a control reset, so tests
 * share the server and not its control state. Stopping comes before the folder is removed, and may
 * be asked for twice.
 */
#include "standin_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <stdexcept>

#include <fmt/format.h>

extern char **environ;

namespace standin_test {

namespace {

constexpr int kReadyWaitMs = 30000;  // a guard against a hung start, not a speed check

// The list borrows the strings' memory, so `texts` must outlive it. The closing null is how
// posix_spawn finds the end of the arguments and of the environment.
std::vector<char *> pointers(const std::vector<std::string> &texts) {
    std::vector<char *> list;
    for (const auto &t : texts) list.push_back(const_cast<char *>(t.c_str()));
    list.push_back(nullptr);
    return list;
}

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
            posix_spawn_file_actions_t *actions) {
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path. Both temporary lists last until
    // the call has returned.
    if (posix_spawn(&pid, args[0].c_str(), actions, nullptr, pointers(args).data(), pointers(env).data()) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// This process's environment with the `NAME=value` entries of `replaced` put in.
std::vector<std::string> environment_with(const std::vector<std::string> &replaced) {
    std::vector<std::string> env(replaced);
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        // Keeps the `=` in the name: `HOME=/root` gives `HOME=`, which matches a replaced `HOME=`
        // entry but not one for `HOMEPAGE=`.
        const auto name = entry.substr(0, entry.find('=') + 1);
        // With an empty `replaced` nothing matches, and the result is a plain copy of the
        // environment.
        const bool kept = std::none_of(replaced.begin(), replaced.end(), [&](const std::string &r) {
            return r.compare(0, name.size(), name) == 0;
        });
        if (kept) env.push_back(entry);
    }
    return env;
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The wait begins anew for each byte, so it limits a silence to 30 seconds, not the whole
        // line.
        if (poll(&p, 1, kReadyWaitMs) <= 0) throw std::runtime_error("no ready line");
        // A read of 0 bytes means the program closed its output, normally by exiting; what it had
        // written so far goes into the message.
        if (read(fd, &c, 1) != 1) throw std::runtime_error("it closed its output: " + line);
        if (c == '\n') return line;
        line += c;
    }
}

// A file that cannot be opened reads as empty, so building an error message with a missing log
// does not fail itself.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

StandinProcess::StandinProcess(Program program) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "standin-test-XXXXXX").string();
    // mkdtemp writes the folder's name over the X's in place, hence the writable string.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;

    if (program == Program::service) {
        // Its own folders: it makes its authority and certificate there, and keeps its port and links.
        const auto env = environment_with(
            {"HOME=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/config", "XDG_DATA_HOME=" + dir_ + "/data"});
        start({DUSKREEL_SERVICE_EXE, "serve"}, env, dir_ + "/service.log");
        return;
    }
    int status = 0;
    // Waits for the certificates to be complete, as the server started next is pointed at the same
    // folder.
    waitpid(spawn({STANDIN_MAKE_CERTS, dir_}, environment_with({}), nullptr), &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("make-certs failed");
    // Port 0 lets the system pick a free one, which the ready line then reports. With no log
    // named, errors go to the test's own stderr.
    start({STANDIN_EXE, "--port", "0", "--cert-dir", dir_}, environment_with({}), "");
}

// Starts the program with its output read for the ready line and its log, if `log` is named, there.
void StandinProcess::start(const std::vector<std::string> &args, const std::vector<std::string> &env,
                           const std::string &log) {
    int out[2];
    // Close-on-exec keeps both original ends out of the child; the copy made by dup2 onto stdout
    // stays open there.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!log.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_ = spawn(args, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // If this process kept its write end, a child that died early would not end the stream, and
    // read_line() would wait out its full time.
    close(out[1]);
    try {
        ready_line_ = read_line(out[0]);
    } catch (const std::exception &e) {
        close(out[0]);
        // A constructor that throws gets no destructor call, so the child has to be stopped here.
        stop();
        throw std::runtime_error(args[0] + ": " + e.what() + (log.empty() ? "" : "; its log:\n" + read_file(log)));
    }
    close(out[0]);

    static const std::regex ready(R"(ready https://127\.0\.0\.1:(\d+) (/\S+))");
    std::smatch m;
    // The whole line must match. One ending in `:40123 /tmp/x/ca.pem` gives port 40123 and that
    // file; the path must be absolute and free of spaces.
    if (!std::regex_match(ready_line_, m, ready)) {
        stop();
        throw std::runtime_error(args[0] + ": unexpected ready line: " + ready_line_);
    }
    port_ = std::stoi(m[1]);
    ca_file_ = m[2];
}

StandinProcess::~StandinProcess() {
    // Comes first, so the program is no longer writing to the folder while it is removed. The
    // error_code form does not throw from a destructor.
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

int StandinProcess::stop() {
    // Makes a second call harmless, and keeps kill() from ever getting -1, which would signal
    // every process this user may signal.
    if (pid_ <= 0) return 0;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // The raw wait status, to be read with WIFEXITED and WEXITSTATUS; 0 also stands for nothing to
    // stop.
    return status;
}

std::unique_ptr<httplib::SSLClient> StandinProcess::client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    c->set_ca_cert_path(ca_file_.c_str());
    c->enable_server_certificate_verification(true);
    c->set_url_encode(false);  // send targets exactly as written
    c->set_keep_alive(true);
    c->set_read_timeout(30, 0);
    return c;
}

void StandinTest::SetUpTestSuite() {
    try {
        server_ = std::make_unique<StandinProcess>();
    } catch (const std::exception &e) {
        // Records the reason once and leaves `server_` null; SetUp() then fails each test instead
        // of using it.
        ADD_FAILURE() << e.what();
    }
}

void StandinTest::TearDownTestSuite() {
    if (!server_) return;
    // Stopped by hand because the destructor discards the status; the later reset() finds nothing
    // left to stop.
    const int status = server_->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stand-in did not exit cleanly on SIGTERM";
    server_.reset();
}

void StandinTest::SetUp() {
    ASSERT_TRUE(server_) << "the stand-in did not start";
    client_ = server_->client();
    // Needs the client made just above. A failed assertion here makes gtest skip the test's body.
    auto r = post("/__control/reset", nlohmann::json::object());
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    ASSERT_EQ(r->status, 200);
}

httplib::Result StandinTest::post(const std::string &path, const nlohmann::json &body) {
    return post_raw(path, body.dump());
}

httplib::Result StandinTest::post_raw(const std::string &path, const std::string &body) {
    return client_->Post(path, body, "application/json");
}

nlohmann::json StandinTest::get_json(const std::string &target) {
    auto r = get(target);
    if (!r) {
        ADD_FAILURE() << target << ": " << httplib::to_string(r.error());
        // Only a failed transfer returns null; a wrong status is recorded, and the body is still
        // parsed.
        return nullptr;
    }
    EXPECT_EQ(r->status, 200) << target << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8") << target;
    return nlohmann::json::parse(r->body);
}

nlohmann::json StandinTest::counters() { return get_json("/__control/counters"); }

void StandinTest::set_fault(const nlohmann::json &fault) {
    auto r = post("/__control/fault", fault);
    // A failed assertion leaves only this helper, so the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
}

std::string lossy_utf8(const std::string &bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes. A stray
        // continuation byte gives 0 and counts as bad.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length check comes first, so a character cut off at the end is not read past the
        // string.
        bool ok = len > 0 && i + len <= bytes.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(bytes, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a good character after a bad lead survives: 0xC3
            // followed by `(` becomes U+FFFD and `(`.
            i += 1;
        }
    }
    return out;
}

std::string new_token() {
    std::random_device rd;
    // Four 32-bit values padded to eight digits each make 32 small hex digits; 0x1a is written as
    // `0000001a`.
    return fmt::format("{:08x}{:08x}{:08x}{:08x}", rd(), rd(), rd(), rd());
}

}  // namespace standin_test
