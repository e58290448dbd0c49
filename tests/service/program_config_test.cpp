// The service's configuration file and its key files.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service/program/announce.hpp"
#include "service/program/config.hpp"
#include "service/program/config_file.hpp"
#include "service/program/keys.hpp"
#include "tests/service/temp_folder.hpp"

namespace duskreel_service {
namespace {

using duskreel_test::TempFolder;
using duskreel_test::write_text;

// A configuration text and the whole configuration it must give. The structs are compared whole,
// so a line that also changed some other field fails its case.
struct GoodCase {
  const char* text;
  ServiceConfig expected;
};

// Starts from the defaults and applies one change, so a case names just the fields its text sets.
// The parameter is a plain function pointer: the lambdas passed here can capture nothing.
ServiceConfig with(void (*change)(ServiceConfig&)) {
  ServiceConfig config;
  change(config);
  return config;
}

TEST(ServiceConfig, ReadsGoodFiles) {
  const GoodCase cases[] = {
      {"", ServiceConfig{}},
      {"# only a comment\n\n   \n", ServiceConfig{}},
      {"listen = 127.0.0.1:8443\n", with([](ServiceConfig& c) { c.port = 8443; })},
      {"catalogue = tmdb\ntmdb.token_file = /home/u/tmdb.token\ntmdb.region = GB\ntmdb.language = fr\n",
       with([](ServiceConfig& c) {
         c.catalogue = CatalogueChoice::tmdb;
         c.tmdb_token_file = "/home/u/tmdb.token";
         c.tmdb_region = "GB";
         c.tmdb_language = "fr";
       })},
      {"  web=searxng  \r\nsearxng.url = https://search.example.org/searx/ \r\n", with([](ServiceConfig& c) {
         c.web = WebChoice::searxng;
         c.searxng_url = "https://search.example.org/searx";
       })},
      {"assistant = openai\nopenai.url = http://127.0.0.1:8080\nopenai.model = qwen2.5:7b\nopenai.key_file =\n",
       with([](ServiceConfig& c) {
         // The text ends with an openai.key_file that has no value. That is accepted and leaves
         // the field at its default, whereas an empty tmdb.url is refused (see the bad values
         // below).
         c.assistant = AssistantChoice::openai;
         c.openai_url = "http://127.0.0.1:8080";
         c.openai_model = "qwen2.5:7b";
       })},
      {"store = /var/lib/duskreel/links.sqlite\nupstream.ca_file = /tmp/ca.pem\ntmdb.url = http://127.0.0.1:9000\n",
       with([](ServiceConfig& c) {
         c.store = "/var/lib/duskreel/links.sqlite";
         c.upstream_ca_file = "/tmp/ca.pem";
         c.tmdb_url = "http://127.0.0.1:9000";
       })},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_config(text);
    // The result holds either a configuration or an error, so it is checked before it is
    // dereferenced. ASSERT leaves the whole test: the cases after a failing one do not run.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, expected);
  }
}

TEST(ServiceConfig, NamesTheLineOfABadValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"catalogue = imdb", "line 1: catalogue must be demo or tmdb, not 'imdb'"},
      {"web = google", "line 1: web must be none or searxng, not 'google'"},
      {"assistant =", "line 1: assistant must be demo or openai, not ''"},
      {"\n# comment\nweb.url = https://x", "line 3: unknown key 'web.url'"},
      {"catalogue demo", "line 1: expected key = value, found 'catalogue demo'"},
      {"listen = 0.0.0.0:8443", "line 1: listen must be 127.0.0.1:PORT"},
      {"listen = 127.0.0.1:65536", "line 1: listen must be 127.0.0.1:PORT"},
      {"listen = 127.0.0.1:0", "line 1: listen must be 127.0.0.1:PORT"},
      {"listen = 127.0.0.1:80x", "line 1: listen must be 127.0.0.1:PORT"},
      {"listen = 127.0.0.1", "line 1: listen must be 127.0.0.1:PORT"},
      {"tmdb.region = us", "line 1: tmdb.region must be a country code"},
      {"tmdb.language = english", "line 1: tmdb.language must be a language code"},
      {"tmdb.token_file = tmdb.token", "line 1: tmdb.token_file must be an absolute path, not 'tmdb.token'"},
      {"searxng.url = ftp://search.example.org", "line 1: searxng.url must be an address starting with https://"},
      {"searxng.url = https://", "line 1: searxng.url must be an address"},
      {"openai.url = http://host name", "line 1: openai.url must be an address"},
      {"openai.model = two words", "line 1: openai.model must be a model name without spaces"},
      {"tmdb.url =", "line 1: tmdb.url cannot be empty"},
      {"catalogue = demo\nweb = none\ncatalogue = tmdb", "line 3: catalogue is set twice (first on line 1)"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_config(text);
    ASSERT_FALSE(parsed);
    // rfind with position 0 can match at the start alone, so this asks whether the message begins
    // with the expected text; more may follow it.
    EXPECT_EQ(parsed.error().rfind(error, 0), 0u) << parsed.error();
  }
}

TEST(ServiceConfig, WrittenFileReadsBackTheSame) {
  // Give a new setting a value here too, one that differs from its default: if render_config left
  // it out, it would read back as the default and the comparison would fail.
  ServiceConfig everything;
  everything.port = 40123;
  everything.catalogue = CatalogueChoice::tmdb;
  everything.tmdb_token_file = "/home/u/.config/duskreel-service/tmdb.token";
  everything.tmdb_region = "DE";
  everything.tmdb_language = "de-DE";
  everything.tmdb_url = "https://127.0.0.1:9443";
  everything.web = WebChoice::searxng;
  everything.searxng_url = "http://127.0.0.1:8888";
  everything.assistant = AssistantChoice::openai;
  everything.openai_url = "http://127.0.0.1:11434";
  everything.openai_model = "llama3.1:8b";
  everything.openai_key_file = "/home/u/chat.key";
  everything.store = "/srv/duskreel/links.sqlite";
  everything.upstream_ca_file = "/srv/duskreel/upstreams.pem";
  // The defaults must survive the trip as well, so render_config may not write a line that
  // parse_config refuses, such as a tmdb.url without a value.
  for (const auto& config : {ServiceConfig{}, everything}) {
    const auto text = render_config(config);
    SCOPED_TRACE(text);
    const auto parsed = parse_config(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, config);
  }
}

TEST(ServiceConfig, SetupArgumentsTakeRelativePathsFromTheCurrentFolder) {
  ServiceConfig config;
  ASSERT_TRUE(apply_setting(config, "catalogue=tmdb", "/home/u"));
  // The third argument is the folder that relative paths start from, and the joined path is
  // tidied: "/home/u" with "keys/../keys/tmdb.token" gives "/home/u/keys/tmdb.token". In the file
  // itself a relative path is an error.
  ASSERT_TRUE(apply_setting(config, "tmdb.token_file=keys/../keys/tmdb.token", "/home/u"));
  // An absolute path ignores the folder.
  ASSERT_TRUE(apply_setting(config, "store=/data/links.sqlite", "/home/u"));
  EXPECT_EQ(config.catalogue, CatalogueChoice::tmdb);
  EXPECT_EQ(config.tmdb_token_file, "/home/u/keys/tmdb.token");
  EXPECT_EQ(config.store, "/data/links.sqlite");

  // A setup argument has no line, so these errors come without the "line N: " that parse_config
  // puts in front.
  EXPECT_EQ(apply_setting(config, "colour=blue", "/").error(), "unknown key 'colour'");
  EXPECT_EQ(apply_setting(config, "catalogue", "/").error(), "expected key=value, found 'catalogue'");
  EXPECT_FALSE(apply_setting(config, "web=everything", "/"));
  EXPECT_EQ(config.web, WebChoice::none);

  // A line break in a path would write a key of its own into the file.
  EXPECT_EQ(apply_setting(config, "tmdb.token_file=/k\nlisten = 127.0.0.1:1", "/").error(),
            "tmdb.token_file cannot hold a control character such as a line break");
  // A refused setting leaves the field as it was: here the path set at the top of the test.
  EXPECT_EQ(config.tmdb_token_file, "/home/u/keys/tmdb.token");
}

TEST(ServiceConfig, AChosenPartNeedsItsAddressAndKeyFile) {
  // Each setting is valid alone, so apply_setting takes it. What is missing shows only when
  // check_complete looks at the finished configuration, which lets settings come in any order.
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"catalogue=tmdb"}, "catalogue = tmdb needs tmdb.token_file"},
      {{"web=searxng"}, "web = searxng needs searxng.url"},
      {{"assistant=openai", "openai.model=m"}, "assistant = openai needs openai.url"},
      {{"assistant=openai", "openai.url=http://127.0.0.1:8080"}, "assistant = openai needs openai.model"},
  };
  for (const auto& [settings, error] : cases) {
    SCOPED_TRACE(error);
    ServiceConfig config;
    for (const char* setting : settings) ASSERT_TRUE(apply_setting(config, setting, "/"));
    const auto complete = check_complete(config);
    ASSERT_FALSE(complete);
    EXPECT_EQ(complete.error().rfind(error, 0), 0u) << complete.error();
  }
  // The defaults are complete: they choose no part that needs an address or a key file.
  EXPECT_TRUE(check_complete(ServiceConfig{}));
}

TEST(ServiceConfig, FileErrorsNameTheFileAndAMissingFileIsTheFirstStart) {
  TempFolder folder;
  const auto file = folder / "service.conf";
  // The result has two layers: the outer one says whether loading failed, the inner optional
  // whether there was a file. A missing file is therefore a success with nothing in it.
  const auto missing = load_config(file);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  write_text(file, "catalogue = demo\nweb = maybe\n");
  const auto broken = load_config(file);
  ASSERT_FALSE(broken);
  // The message is the one parse_config gives, with the file's path in front.
  EXPECT_EQ(broken.error(), file.string() + ": line 2: web must be none or searxng, not 'maybe'");

  ServiceConfig config;
  config.port = 39999;
  // The folder "new" does not exist yet, so save_config has to create it.
  ASSERT_TRUE(save_config(folder / "new" / "service.conf", config));
  const auto saved = load_config(folder / "new" / "service.conf");
  ASSERT_TRUE(saved && saved->has_value());
  // The first star unwraps the result, the second the optional.
  EXPECT_EQ(**saved, config);
}

struct KeyCase {
  const char* name;
  const char* content;
  mode_t mode;
  // A std::string, unlike the other texts, because the refusals are put together at run time
  // around the temporary path.
  std::string expected;  // the key, or the start of the refusal
  bool refused;
};

TEST(KeyFiles, OnlyTheUserMayReadThem) {
  TempFolder folder;
  const auto file = folder / "tmdb.token";
  const std::string path = file.string();
  // A read bit for the group or others (0644, 0640) is reported as readable by others; a write bit
  // without one (0620) as open to others. White space around the key is trimmed, while white space
  // inside it is refused.
  const KeyCase cases[] = {
      {"private", "  eyJhbGciOiJIUzI1NiJ9.payload.signature\n", 0600, "eyJhbGciOiJIUzI1NiJ9.payload.signature", false},
      {"read-only", "key-1\r\n", 0400, "key-1", false},
      {"readable by all", "key-1", 0644, "the key file " + path + " is readable by others (mode 0644); run chmod 600 " + path, true},
      {"readable by the group", "key-1", 0640, "the key file " + path + " is readable by others (mode 0640)", true},
      {"writable by the group", "key-1", 0620, "the key file " + path + " is open to others (mode 0620)", true},
      {"empty", " \n\t\n", 0600, "the key file " + path + " is empty", true},
      {"two words", "key one", 0600, "the key file " + path + " holds more than a key", true},
      {"a line break inside", "key\nsecond", 0600, "the key file " + path + " holds more than a key", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left the file with mode 0400, which an ordinary user cannot open
    // for writing; a new file avoids that.
    std::filesystem::remove(file);
    write_text(file, c.content);
    // chmod sets the exact mode, whatever the umask made of it when the file was created.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const auto key = read_key_file(file);
    if (c.refused) {
      ASSERT_FALSE(key) << "accepted";
      EXPECT_EQ(key.error().rfind(c.expected, 0), 0u) << key.error();
      EXPECT_EQ(key.error().find(c.content), std::string::npos) << "the refusal shows the key";
    } else {
      ASSERT_TRUE(key) << key.error();
      EXPECT_EQ(*key, c.expected);
    }
  }
}

TEST(KeyFiles, RefusesWhatIsNotARegularFileOfTheUser) {
  TempFolder folder;
  EXPECT_EQ(read_key_file(folder.path()).error(), folder.path().string() + " is not a regular file");
  EXPECT_EQ(read_key_file(folder / "missing").error().rfind("cannot open " + (folder / "missing").string(), 0), 0u);

  const auto file = folder / "theirs.token";
  write_text(file, "key-1");
  // A private mode, so that the owner is the one thing left to refuse.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // Any uid but our own will do; the second number serves when the tests themselves run as 65534.
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  // A group of -1 leaves the group unchanged. Without the right to change owners the test is
  // skipped here, after the checks above have run.
  if (::chown(file.c_str(), other, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "only root can give a file away";
  const auto key = read_key_file(file);
  ASSERT_FALSE(key) << "a file of another user is accepted (even by root)";
  EXPECT_EQ(key.error(), fmt::format("the key file {} belongs to another user (uid {}); it must be yours",
                                     file.string(), other));
}

// Duskreel's connection file: written by the service unless the user wrote their own.
TEST(AnnounceToDuskreel, WritesItsOwnFileAndLeavesTheUsersAlone) {
  const std::string base = "https://127.0.0.1:47400";
  // The mark on the first line is what tells the service's own file from the user's, which has
  // none.
  const std::string own_earlier = fmt::format("{}\nbase = https://127.0.0.1:5000\nca_file = /old/ca.pem\n", kAnnouncedMark);
  const std::string users = "base = https://media.home.example:8443\n";
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no file yet
    bool rewritten;
  };
  const Case cases[] = {
      {"no file yet", std::nullopt, true},
      {"the service's own, naming an earlier address", own_earlier, true},
      {"the user's own", users, false},
  };
  for (const auto& c : cases) {
    TempFolder home;
    const auto file = connection_file(home.path());
    EXPECT_EQ(file, home / "duskreel" / "service.conf");
    if (c.before) {
      // The folder is made only for cases that start with a file; in the first case announce must
      // create it.
      std::filesystem::create_directories(file.parent_path());
      write_text(file, *c.before);
    }
    auto told = announce(file, base, "/data/duskreel-service/ca.pem");
    // Leaving the user's file alone counts as success too, not as an error.
    ASSERT_TRUE(told) << c.what << ": " << told.error();
    const auto after = duskreel_test::read_bytes(file);
    if (!c.rewritten) {
      EXPECT_EQ(after, *c.before) << c.what;
      continue;
    }
    EXPECT_TRUE(after.starts_with(kAnnouncedMark)) << c.what;
    // The line breaks on both sides make this match a whole line: a port with one more digit, or a
    // key that merely ends in "base", would not pass.
    EXPECT_NE(after.find("\nbase = " + base + "\n"), std::string::npos) << c.what << ": " << after;
    EXPECT_NE(after.find("\nca_file = /data/duskreel-service/ca.pem\n"), std::string::npos) << c.what;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type, which st_mode holds as well.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.what;
  }
}

}  // namespace
}  // namespace duskreel_service
