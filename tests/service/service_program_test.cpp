// duskreel-service as a user runs it: a child process with its own configuration and data
// folders, asked over HTTPS with nothing but the authority it made.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/program/config_file.hpp"
#include "tests/service/fake_upstream.hpp"
#include "tests/service/temp_folder.hpp"

// Starts the real executable in a fresh set of folders and checks what it prints, writes and
// answers. Home supplies the folders and an environment that points at them; spawn starts the
// child, which run_command waits for and Service keeps running until SIGTERM. Service takes the
// port and the certificate file from the ready line, and its client needs both. LoopbackTmdb plays
// TMDB on this machine. Declare Home before Service, so that the child has ended before its
// folders are removed, and stop a service before judging its whole log.
extern char** environ;

namespace duskreel_service {
namespace {

namespace fs = std::filesystem;
using duskreel_test::FakeUpstream;
using duskreel_test::read_bytes;
using duskreel_test::TempFolder;
using duskreel_test::write_text;
using json = nlohmann::json;

constexpr int kReadyWaitMs = 30000;  // a guard against a hung start, not a speed check

// The program's folders, all inside one temporary folder: $XDG_CONFIG_HOME, $XDG_DATA_HOME, $HOME.
struct Home {
  TempFolder folder;
  fs::path config_file() const { return folder / "config" / "duskreel-service" / "service.conf"; }
  fs::path data_dir() const { return folder / "data" / "duskreel-service"; }

  // Inherited values of the three variables are dropped before the new ones are added: with a name
  // listed twice, the child might read the user's real folders.
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("HOME="))
        env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
    env.push_back("HOME=" + folder.path().string());
    return env;
  }
};

// The result borrows the strings' own buffers, so `texts` must outlive it and stay unchanged. The
// closing null ends the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// Starts the program with its output to `out_fd` and its log to `log_file`.
pid_t spawn(const Home& home, std::vector<std::string> args, int out_fd, const fs::path& log_file) {
  args.insert(args.begin(), DUSKREEL_SERVICE_EXE);
  auto env = home.environment();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  // Append mode matters when this is also the file behind `out_fd`: the two descriptors have
  // separate offsets and would otherwise overwrite each other. It also keeps the log of an earlier
  // start in the same Home.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, pointers(args).data(), pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

struct Ran {
  int exit_code = -1;
  std::string out;  // standard output and error together
};

Ran run_command(const Home& home, const std::vector<std::string>& args) {
  const auto out_file = home.folder / "command.out";
  // Emptied for each command, so a test sees the output of the last one alone. Close-on-exec
  // leaves the child just the copy made for its standard output.
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = spawn(home, args, out, out_file);
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal counts as -1, which no expected exit code equals.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_bytes(out_file)};
}

// `duskreel-service serve` until stopped: its ready line, its address, its log.
class Service {
 public:
  explicit Service(const Home& home) : log_(home.folder / "service.log") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = spawn(home, {"serve"}, out[1], log_);
    ::close(out[1]);
    // The write end is closed on this side by now, so a child that dies early gives end of file
    // here instead of a wait for the full timeout.
    ready_ = read_line(out[0]);
    ::close(out[0]);
    static const std::regex ready(R"(ready https://127\.0\.0\.1:(\d+) (/\S+))");
    std::smatch m;
    if (!std::regex_match(ready_, m, ready)) {
      // A constructor that throws gets no destructor call, so the child has to be ended here.
      // Waiting for it also completes the log quoted in the message.
      stop();
      throw std::runtime_error("unexpected ready line: '" + ready_ + "', log: " + log());
    }
    port_ = std::stoi(m[1]);
    ca_file_ = m[2];
  }
  ~Service() { stop(); }

  int port() const { return port_; }
  const fs::path& ca_file() const { return ca_file_; }
  std::string log() const { return read_bytes(log_); }

  // A client that trusts the service's authority alone and checks its name.
  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    c->set_ca_cert_path(ca_file_.c_str());
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(30, 0);
    return c;
  }

  // Asks it to stop, without waiting.
  void terminate() const { ::kill(pid_, SIGTERM); }

  // SIGTERM; answers the exit status (-1 when it did not exit by itself).
  int stop() {
    // Makes a second call, such as the destructor's after a test's own stop, answer the stored
    // status. It also keeps kill from being called with -1, which would signal every process the
    // user may signal.
    if (pid_ <= 0) return exit_code_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

 private:
  std::string read_line(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Reads one byte at a time, and the wait starts anew for each. A timeout, an error or end of
      // file returns what has come so far, which the constructor then rejects.
      if (::poll(&p, 1, kReadyWaitMs) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  fs::path log_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::string ready_;
  int port_ = 0;
  fs::path ca_file_;
};

// Without a response the test is marked failed and the caller gets a JSON null. A body that is not
// JSON gives a discarded value instead of an exception, so callers check is_object first.
json get_json(httplib::SSLClient& client, const std::string& target) {
  auto res = client.Get(target);
  if (!res) {
    ADD_FAILURE() << target << ": " << httplib::to_string(res.error());
    return nullptr;
  }
  EXPECT_EQ(res->status, 200) << target << ": " << res->body;
  return json::parse(res->body, nullptr, false);
}

// -1 means that no HTTP response came at all, which no expected status can match.
int post_status(httplib::SSLClient& client, const std::string& path, const json& body) {
  auto res = client.Post(path, body.dump(), "application/json");
  return res ? res->status : -1;
}

TEST(ServiceProgram, DemoModeAnswersOverHttpsWithAnAuthorityOfItsOwn) {
  Home home;
  const std::string token = "00112233445566778899aabbccddeeff";
  // Kept outside the block because the first service is gone when the second start is compared
  // with it.
  int port = 0;
  std::string authority;
  {
    Service service(home);
    port = service.port();
    EXPECT_EQ(service.ca_file(), home.data_dir() / "ca.pem");
    authority = read_bytes(service.ca_file());
    auto client = service.client();

    const auto trending = get_json(*client, "/api/trending");
    ASSERT_TRUE(trending.is_object() && trending["results"].is_array());
    EXPECT_FALSE(trending["results"].empty());
    EXPECT_EQ(get_json(*client, "/api/about")["catalogue"], "demo");
    // The answer is not used: the request puts recognisable words in a query string for the log
    // check below.
    get_json(*client, "/api/search?q=private%20words");

    const json sync = {{"t", token}, {"items", json::array()}, {"version", "0.2.3"}};
    EXPECT_EQ(post_status(*client, "/api/link/sync", sync), 200);
    EXPECT_EQ(post_status(*client, "/api/link/unlink", {{"t", token}}), 200);
    // The same body was accepted with 200 before the unlink, so the 410 can come only from the
    // token's changed state.
    EXPECT_EQ(post_status(*client, "/api/link/sync", sync), 410);

    EXPECT_EQ(service.stop(), 0) << "no clean stop on SIGTERM";
    const auto log = service.log();
    EXPECT_NE(log.find("GET /api/search 200"), std::string::npos) << log;
    EXPECT_EQ(log.find("private"), std::string::npos) << "a query string reached the log";
    EXPECT_EQ(log.find(token), std::string::npos) << "a link token reached the log";
  }
  // Two layers: the outer result tells whether loading worked, the inner one whether there was a
  // configuration to load.
  const auto kept = load_config(home.config_file());
  ASSERT_TRUE(kept && kept->has_value()) << "the first start wrote no configuration";
  EXPECT_EQ((*kept)->port, port);

  // Same Home, so this start must take up the port, the authority and the unlinked token from the
  // files of the first.
  Service again(home);
  EXPECT_EQ(again.port(), port) << "the port changed between starts";
  EXPECT_EQ(read_bytes(again.ca_file()), authority) << "the authority changed between starts";
  auto client = again.client();
  EXPECT_EQ(post_status(*client, "/api/link/sync", {{"t", token}, {"items", json::array()}, {"version", "0.2.3"}}), 410)
      << "an unlinked token came back after a restart";
}

TEST(ServiceProgram, AStopLetsTheAnswersUnderWayFinish) {
  Home home;
  Service service(home);
  auto client = service.client();
  httplib::Request chat;
  chat.method = "POST";
  chat.path = "/api/chat";
  chat.set_header("Content-Type", "application/json");
  // The extra braces around the role and content pairs make `messages` an array holding one
  // object.
  chat.body = json{{"messages", {{{"role", "user"}, {"content", "Is it worth watching?"}}}},
                   {"context", {{"title", "Deep Field"}, {"facts", "TV show; year 2018"}}}}
                  .dump();
  std::string streamed;
  chat.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
    // Has to run before the append: the text is empty just for the first piece, so the signal goes
    // out once, in the middle of the answer.
    if (streamed.empty()) service.terminate();  // the answer has begun
    streamed.append(data, size);
    return true;
  };
  const auto answer = client->send(chat);
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(streamed.find(R"("done":true)"), std::string::npos) << "the answer was cut short: " << streamed;
  // terminate did not collect the child, so its pid is still valid here even if it has already
  // exited, and its real exit status can be read.
  EXPECT_EQ(service.stop(), 0);
}

// A loopback TMDB that knows one key and one trending title.
class LoopbackTmdb {
 public:
  static constexpr const char* kKey = "good-token-1234";
  LoopbackTmdb() {
    // Wraps a canned body in a handler that checks the key first. A request without the header
    // compares as an empty string and gets the 401 too.
    const auto keyed = [](auto answer) {
      return [answer](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != std::string("Bearer ") + kKey) {
          res.status = 401;
          res.set_content(R"({"success": false, "status_message": "This key is not known here."})", "application/json");
          return;
        }
        res.set_content(answer, "application/json");
      };
    };
    fake.get("/3/configuration", keyed(R"({"images": {"secure_base_url": "https://images.invalid/t/p/"}})"));
    fake.get("/3/trending/all/week",
             keyed(R"({"page": 1, "results": [{"id": 4242, "media_type": "movie", "title": "Lanterns Over Ashgrove",
                        "release_date": "2021-03-04", "vote_average": 7.3, "vote_count": 12, "poster_path": null}]})"));
  }
  FakeUpstream fake;
};

struct SetupCase {
  const char* name;
  const char* key;
  mode_t mode;
  int exit_code;
  std::string said;  // with KEY for the key file's path
  bool asked_tmdb;
};

// The key file's path is known only once the temporary folder exists, so the cases write KEY for
// it. Just the first KEY is replaced; text without one comes back unchanged.
std::string with_key_path(std::string text, const fs::path& key_file) {
  const auto at = text.find("KEY");
  return at == std::string::npos ? text : text.replace(at, 3, key_file.string());
}

TEST(ServiceProgram, SetupChecksTheKeyWithTmdbBeforeWriting) {
  const SetupCase cases[] = {
      {"a good key", LoopbackTmdb::kKey, 0600, 0, "ok     TMDB accepted the key in KEY (images from https://images.invalid/t/p/)", true},
      {"a key TMDB refuses", "wrong-token-9876", 0600, 1,
       "failed TMDB refused the key in KEY: check that it is a read-access token (v4)", true},
      {"a key file others can read", LoopbackTmdb::kKey, 0644, 1, "is readable by others (mode 0644); run chmod 600 KEY",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    LoopbackTmdb tmdb;
    const auto key_file = home.folder / "tmdb.token";
    // The newline is what an editor or echo would leave, and the key must work with it. The next
    // test writes the key without one.
    write_text(key_file, std::string(c.key) + "\n");
    // Set explicitly because the mode of a newly written file depends on the umask of whoever runs
    // the tests.
    ASSERT_EQ(::chmod(key_file.c_str(), c.mode), 0);
    const auto ran = run_command(home, {"setup", "catalogue=tmdb", "tmdb.token_file=" + key_file.string(),
                                        "tmdb.url=" + tmdb.fake.base(), "tmdb.region=GB"});
    EXPECT_EQ(ran.exit_code, c.exit_code) << ran.out;
    EXPECT_NE(ran.out.find(with_key_path(c.said, key_file)), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find(c.key), std::string::npos) << "the key was shown: " << ran.out;
    // The file others can read must be refused before a request is made, so its count is 0; the
    // refused key costs exactly one request.
    EXPECT_EQ(tmdb.fake.count("/3/configuration"), c.asked_tmdb ? 1 : 0);

    const auto written = load_config(home.config_file());
    // Loading has to succeed after a failed setup as well: a configuration that was not written is
    // an empty value, not an error.
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->has_value(), c.exit_code == 0) << "written despite a failed check, or not at all";
    if (!written->has_value()) continue;
    EXPECT_EQ((*written)->catalogue, CatalogueChoice::tmdb);
    EXPECT_EQ((*written)->tmdb_token_file, key_file.string());
    EXPECT_EQ((*written)->tmdb_region, "GB");
    EXPECT_EQ(read_bytes(home.config_file()).find(c.key), std::string::npos) << "the key is in the configuration";
  }
}

TEST(ServiceProgram, ServesTheTmdbCatalogueSetUpForIt) {
  Home home;
  LoopbackTmdb tmdb;
  const auto key_file = home.folder / "tmdb.token";
  write_text(key_file, LoopbackTmdb::kKey);
  ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
  const auto ran = run_command(
      home, {"setup", "catalogue=tmdb", "tmdb.token_file=" + key_file.string(), "tmdb.url=" + tmdb.fake.base()});
  ASSERT_EQ(ran.exit_code, 0) << ran.out;

  Service service(home);
  auto client = service.client();
  EXPECT_EQ(get_json(*client, "/api/about")["catalogue"], "tmdb");
  const auto trending = get_json(*client, "/api/trending");
  ASSERT_TRUE(trending.is_object() && trending["results"].is_array() && trending["results"].size() == 1) << trending;
  EXPECT_EQ(trending["results"][0]["title"], "Lanterns Over Ashgrove");
  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(service.log().find(LoopbackTmdb::kKey), std::string::npos) << "the key reached the log";
}

TEST(ServiceProgram, UsageErrorsSayWhatIsWrong) {
  // Each case pairs the arguments with a part of the message. They cover a bad value, a setting
  // that lacks its companion, an unknown key and an unknown command.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"setup", "catalogue=netflix"}, "setup catalogue=netflix: catalogue must be demo or tmdb, not 'netflix'"},
      {{"setup", "web=searxng"}, "web = searxng needs searxng.url"},
      {{"setup", "colour=blue"}, "unknown key 'colour'"},
      {{"unwind"}, "unwind"},
  };
  for (const auto& [args, said] : cases) {
    SCOPED_TRACE(args.back());
    Home home;
    const auto ran = run_command(home, args);
    // 2 is kept apart from 1, which the other tests expect for a failed key check or a port in
    // use.
    EXPECT_EQ(ran.exit_code, 2) << ran.out;
    EXPECT_NE(ran.out.find(said), std::string::npos) << ran.out;
    EXPECT_FALSE(fs::exists(home.config_file()));
  }
}

// Duskreel learns the address from the file the service writes at its start; a second service of
// the same user finds the port taken rather than sharing its connections.
TEST(ServiceProgram, TellsDuskreelWhereItIsAndKeepsItsPortToItself) {
  Home home;
  Service service(home);
  // The folder is duskreel, not duskreel-service: the file has the same name as the service's own
  // configuration but is a different one.
  const auto told = read_bytes(home.folder / "config" / "duskreel" / "service.conf");
  // The newlines on both sides pin the whole line, so port 4433 would not pass for 44330.
  EXPECT_NE(told.find("\nbase = https://127.0.0.1:" + std::to_string(service.port()) + "\n"), std::string::npos) << told;
  EXPECT_NE(told.find("\nca_file = " + service.ca_file().string() + "\n"), std::string::npos) << told;

  // Same Home, so the second service reads the same port from the configuration. Its output goes
  // to command.out and leaves the first one's log alone.
  const auto second = run_command(home, {"serve"});
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_NE(second.out.find("cannot listen on 127.0.0.1:" + std::to_string(service.port())), std::string::npos)
      << second.out;
  EXPECT_EQ(get_json(*service.client(), "/api/about")["catalogue"], "demo") << "the first service stopped answering";
}

}  // namespace
}  // namespace duskreel_service
