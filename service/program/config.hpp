#pragma once
// The service's configuration: one file of `key = value` lines, written by `duskreel-service setup`
// and by the first start (which keeps the port it chose), read at every start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace duskreel_service {

enum class CatalogueChoice { demo, tmdb };
enum class WebChoice { none, searxng };
enum class AssistantChoice { demo, openai };

struct ServiceConfig {
  std::optional<int> port;  // on 127.0.0.1; chosen at the first start, then kept
  CatalogueChoice catalogue = CatalogueChoice::demo;
  std::string tmdb_token_file;
  std::string tmdb_region = "US";
  std::string tmdb_language = "en-US";
  std::string tmdb_url = "https://api.themoviedb.org";
  WebChoice web = WebChoice::none;
  std::string searxng_url;
  AssistantChoice assistant = AssistantChoice::demo;
  std::string openai_url;
  std::string openai_model;
  std::string openai_key_file;  // optional: many local servers take no key
  std::string store;            // empty: service.sqlite in the data folder
  std::string upstream_ca_file;  // extra authorities for the upstreams (tests' fakes)

  bool operator==(const ServiceConfig&) const = default;
};

// The file's text: every key documented in a comment block, then the values that differ from
// the defaults (and the port).
std::string render_config(const ServiceConfig& config);

// Every key with its value, defaults included, one `key = value` a line: what `show` prints.
std::string list_config(const ServiceConfig& config);

// One line per key: its name and what it means.
std::string describe_keys(std::string_view indent);

// Reads the text of a configuration file. Errors name the line: "line 4: unknown key 'web.url'".
tl::expected<ServiceConfig, std::string> parse_config(std::string_view text);

// Sets one `key=value` (a setup argument) over `config`. A path is taken relative to `base`.
tl::expected<void, std::string> apply_setting(ServiceConfig& config, std::string_view assignment,
                                              const std::filesystem::path& base);

// What the chosen parts need besides their choice ("catalogue = tmdb needs tmdb.token_file").
tl::expected<void, std::string> check_complete(const ServiceConfig& config);

std::string_view name_of(CatalogueChoice choice);
std::string_view name_of(WebChoice choice);
std::string_view name_of(AssistantChoice choice);

}  // namespace duskreel_service
