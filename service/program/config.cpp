/*
 * Converts between `key = value` text and a ServiceConfig, with one table, `fields`, driving
 * reading, writing and the help text. parse_config starts from the defaults and sends each
 * assignment through field_of to that row's `set`; apply_setting takes the same route for a single
 * assignment. A setter checks the value first and stores it last, so a refused value leaves its
 * field as it was. list_config and render_config go the other way, through `get`. Whether the
 * chosen parts have the settings they need is a separate question for check_complete, which
 * parse_config does not call.
 */
#include "service/program/config.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace duskreel_service {
namespace {

using Done = tl::expected<void, std::string>;

// These lists are what choice_of accepts, in the order its error message names them. An enumerator
// left out here is refused even when name_of knows it.
constexpr std::array catalogue_choices{CatalogueChoice::demo, CatalogueChoice::tmdb};
constexpr std::array web_choices{WebChoice::none, WebChoice::searxng};
constexpr std::array assistant_choices{AssistantChoice::demo, AssistantChoice::openai};
// The one host `listen` accepts: set_listen demands it as a prefix, and the getter of the `listen`
// row puts it back before the port.
constexpr std::string_view kLoopback = "127.0.0.1";

// The result is a view into the caller's text and lives no longer than that text. '\r' counts as
// blank, which lets files with Windows line ends parse; '\n' does not, because parse_config has
// already split on it.
std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// tl::unexpected converts to a failed expected of any value type, so functions returning a choice,
// a configuration or nothing can share this.
tl::unexpected<std::string> bad(std::string text) { return tl::unexpected(std::move(text)); }

// Compares exactly, capitals included, with the names that render_config writes. For key
// `catalogue` and value `imdb` nothing matches, and the joined names give "catalogue must be demo
// or tmdb, not 'imdb'". An empty value is refused the same way.
template <typename Choice, std::size_t N>
tl::expected<Choice, std::string> choice_of(std::string_view key, std::string_view value,
                                            const std::array<Choice, N>& choices) {
  for (Choice choice : choices)
    if (name_of(choice) == value) return choice;
  std::vector<std::string_view> names;
  for (Choice choice : choices) names.push_back(name_of(choice));
  return bad(fmt::format("{} must be {}, not '{}'", key, fmt::join(names, " or "), value));
}

// `Choice` is deduced from both the field and the list, so pairing a field with another part's
// list does not compile.
template <typename Choice, std::size_t N>
Done set_choice(Choice& field, std::string_view key, std::string_view value, const std::array<Choice, N>& choices) {
  auto choice = choice_of(key, value, choices);
  if (!choice) return bad(choice.error());
  field = *choice;
  return {};
}

// True for empty text, so a caller that needs a value must test for that itself. Bytes from 0x80
// up fail whether char is signed (negative, so not above ' ') or unsigned (not below 0x7f).
bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

// An upstream's base address; a trailing slash is dropped so that paths join with one.
Done set_url(std::string& field, std::string_view key, std::string_view value) {
  const auto scheme_end = value.find("://");
  const auto scheme = value.substr(0, scheme_end);
  const bool web = scheme_end != std::string_view::npos && (scheme == "https" || scheme == "http");
  const bool host = web && value.size() > scheme_end + 3 && value[scheme_end + 3] != '/';
  if (!value.empty() && (!host || !visible_ascii(value)))
    return bad(fmt::format("{} must be an address starting with https:// or http://, not '{}'", key, value));
  while (value.ends_with('/')) value.remove_suffix(1);
  field = std::string(value);
  return {};
}

// The comparison is made as unsigned char because the bytes of UTF-8 names are negative where char
// is signed and would otherwise count as control characters.
Done set_path(std::string& field, std::string_view key, std::string_view value) {
  // A line break would end the line in the written file and start a key of its own.
  if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return bad(fmt::format("{} cannot hold a control character such as a line break", key));
  // A relative path would name a different file depending on the folder the process runs in.
  // apply_setting joins paths to its base before they get here; a configuration file must hold
  // them absolute already.
  if (!value.empty() && !std::filesystem::path(value).is_absolute())
    return bad(fmt::format("{} must be an absolute path, not '{}'", key, value));
  field = std::string(value);
  return {};
}

Done set_listen(std::optional<int>& port, std::string_view value) {
  // An empty value unsets the port, matching the getter, which gives empty text when there is
  // none.
  if (value.empty()) {
    port.reset();
    return {};
  }
  const auto refused = bad(fmt::format("listen must be {}:PORT with a port from 1 to 65535, not '{}'", kLoopback, value));
  if (!value.starts_with(kLoopback) || value.size() <= kLoopback.size() + 1 || value[kLoopback.size()] != ':')
    return refused;
  const auto digits = value.substr(kLoopback.size() + 1);
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars stops at the first character that is not part of a number, so `80x` leaves `end`
  // short of the text's end. A number too large for an int sets `error`; `-5`, `0` and `65536`
  // parse but fall outside the range.
  if (error != std::errc() || end != digits.data() + digits.size() || number < 1 || number > 65535) return refused;
  port = number;
  return {};
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Checks the form alone: `ZZ` passes, while `us` and an empty value are refused.
Done set_region(std::string& field, std::string_view value) {
  if (value.size() != 2 || !is_upper(value[0]) || !is_upper(value[1]))
    return bad(fmt::format("tmdb.region must be a country code of two capital letters (US, GB, DE), not '{}'", value));
  field = std::string(value);
  return {};
}

Done set_language(std::string& field, std::string_view value) {
  // The size test protects the two reads after it, and both forms below build on the result.
  // `de-DE` has size 5, a '-' at index 2 and capitals at 3 and 4; `EN`, `en_US` and `deu` fit
  // neither form.
  const bool language = value.size() >= 2 && is_lower(value[0]) && is_lower(value[1]);
  const bool plain = language && value.size() == 2;
  const bool regional = language && value.size() == 5 && value[2] == '-' && is_upper(value[3]) && is_upper(value[4]);
  if (!plain && !regional)
    return bad(fmt::format("tmdb.language must be a language code such as en-US, de-DE or fr, not '{}'", value));
  field = std::string(value);
  return {};
}

Done set_model(std::string& field, std::string_view value) {
  // Empty text passes, so `openai.model =` clears the model; check_complete objects to that when
  // the assistant is openai.
  if (!visible_ascii(value)) return bad(fmt::format("openai.model must be a model name without spaces, not '{}'", value));
  field = std::string(value);
  return {};
}

// One row per key: what it means, how it is read and how it is written back.
struct Field {
  std::string_view key;
  std::string_view doc;
  // Plain function pointers, so a row's lambdas cannot capture anything. What `get` returns for a
  // field that is set must be text that `set` turns back into the same value, or a written file
  // would not read back as it was.
  Done (*set)(ServiceConfig&, std::string_view);
  std::string (*get)(const ServiceConfig&);
  // Tells apply_setting to resolve the value against its base folder before `set` sees it.
  bool path = false;
  bool always = false;  // written even with its default value
};

// A new row is enough for a key to be parsed, listed, written and documented, in the order of the
// rows. Keys must differ, since field_of stops at the first match. A `doc` must stay on one line:
// in the written file its second line would lack the leading '#' and be read as a setting.
const std::array fields{
    Field{"listen", "127.0.0.1:PORT; the port is chosen at the first start and kept (the application knows the service by its address)",
          [](ServiceConfig& c, std::string_view v) { return set_listen(c.port, v); },
          [](const ServiceConfig& c) { return c.port ? fmt::format("{}:{}", kLoopback, *c.port) : std::string(); }},
    Field{"catalogue", "demo (an invented catalogue, no key) or tmdb (The Movie Database, with your read-access token)",
          [](ServiceConfig& c, std::string_view v) { return set_choice(c.catalogue, "catalogue", v, catalogue_choices); },
          [](const ServiceConfig& c) { return std::string(name_of(c.catalogue)); }, false, true},
    Field{"tmdb.token_file", "a file only you can read (chmod 600) holding TMDB's API read-access token (v4)",
          [](ServiceConfig& c, std::string_view v) { return set_path(c.tmdb_token_file, "tmdb.token_file", v); },
          [](const ServiceConfig& c) { return c.tmdb_token_file; }, true},
    Field{"tmdb.region", "the country whose streaming services are shown, two capital letters (default US)",
          [](ServiceConfig& c, std::string_view v) { return set_region(c.tmdb_region, v); },
          [](const ServiceConfig& c) { return c.tmdb_region; }},
    Field{"tmdb.language", "the language of titles and overviews, such as en-US or de-DE (default en-US)",
          [](ServiceConfig& c, std::string_view v) { return set_language(c.tmdb_language, v); },
          [](const ServiceConfig& c) { return c.tmdb_language; }},
    Field{"tmdb.url", "TMDB's API address (default https://api.themoviedb.org; tests point it at a fake)",
          [](ServiceConfig& c, std::string_view v) {
            // check_complete does not look at this address, and set_url accepts empty text, so
            // emptiness has to be refused here.
            return v.empty() ? bad("tmdb.url cannot be empty") : set_url(c.tmdb_url, "tmdb.url", v);
          },
          [](const ServiceConfig& c) { return c.tmdb_url; }},
    Field{"web", "none (no web results) or searxng (your SearXNG instance)",
          [](ServiceConfig& c, std::string_view v) { return set_choice(c.web, "web", v, web_choices); },
          [](const ServiceConfig& c) { return std::string(name_of(c.web)); }, false, true},
    Field{"searxng.url", "your SearXNG instance's address, with its JSON format enabled",
          [](ServiceConfig& c, std::string_view v) { return set_url(c.searxng_url, "searxng.url", v); },
          [](const ServiceConfig& c) { return c.searxng_url; }},
    Field{"assistant", "demo (canned answers that say so) or openai (any chat-completions server)",
          [](ServiceConfig& c, std::string_view v) { return set_choice(c.assistant, "assistant", v, assistant_choices); },
          [](const ServiceConfig& c) { return std::string(name_of(c.assistant)); }, false, true},
    Field{"openai.url", "the chat server's address without /v1 (llama.cpp, Ollama, vLLM), such as http://127.0.0.1:8080",
          [](ServiceConfig& c, std::string_view v) { return set_url(c.openai_url, "openai.url", v); },
          [](const ServiceConfig& c) { return c.openai_url; }},
    Field{"openai.model", "the model the chat server answers with",
          [](ServiceConfig& c, std::string_view v) { return set_model(c.openai_model, v); },
          [](const ServiceConfig& c) { return c.openai_model; }},
    Field{"openai.key_file", "optional: a file only you can read holding the chat server's key",
          [](ServiceConfig& c, std::string_view v) { return set_path(c.openai_key_file, "openai.key_file", v); },
          [](const ServiceConfig& c) { return c.openai_key_file; }, true},
    Field{"store", "the SQLite file of links (default service.sqlite in the service's data folder)",
          [](ServiceConfig& c, std::string_view v) { return set_path(c.store, "store", v); },
          [](const ServiceConfig& c) { return c.store; }, true},
    Field{"upstream.ca_file", "optional: extra certificate authorities trusted for the upstreams (tests)",
          [](ServiceConfig& c, std::string_view v) { return set_path(c.upstream_ca_file, "upstream.ca_file", v); },
          [](const ServiceConfig& c) { return c.upstream_ca_file; }, true},
};

// The pointer leads into the `fields` table and stays valid for the whole run; null means an
// unknown key. Capitals matter in the match.
const Field* field_of(std::string_view key) {
  const auto it = std::find_if(fields.begin(), fields.end(), [key](const Field& f) { return f.key == key; });
  return it == fields.end() ? nullptr : &*it;
}

// Bounds how much of a mistaken line an error repeats: up to 80 bytes stay whole, longer text
// keeps its first 80 and gains an ellipsis.
std::string shortened(std::string_view text) {
  constexpr std::size_t kShown = 80;
  return text.size() <= kShown ? std::string(text) : fmt::format("{}…", text.substr(0, kShown));
}

}  // namespace

// In these three functions a value without a branch of its own gets the default's name. A new
// enumerator therefore needs one, or it would be written as `demo` or `none` and read back as
// that.
std::string_view name_of(CatalogueChoice choice) { return choice == CatalogueChoice::tmdb ? "tmdb" : "demo"; }
std::string_view name_of(WebChoice choice) { return choice == WebChoice::searxng ? "searxng" : "none"; }
std::string_view name_of(AssistantChoice choice) { return choice == AssistantChoice::openai ? "openai" : "demo"; }

std::string describe_keys(std::string_view indent) {
  std::string text;
  // The width of 17 is one more than the longest key, `upstream.ca_file` with 16, so the
  // descriptions line up; a longer key needs a wider column.
  for (const auto& field : fields) text += fmt::format("{}{:<17} {}\n", indent, field.key, field.doc);
  return text;
}

std::string list_config(const ServiceConfig& config) {
  std::string text;
  for (const auto& field : fields) text += fmt::format("{} = {}\n", field.key, field.get(config));
  return text;
}

std::string render_config(const ServiceConfig& config) {
  const ServiceConfig defaults;
  std::string text =
      "# duskreel-service configuration, written by `duskreel-service setup` (run it to change the parts:\n"
      "# it checks each key with its upstream before writing). One `key = value` a line; keys:\n";
  // The '#' in the indent turns every help line into a comment that parse_config skips.
  text += describe_keys("#   ");
  text += "\n";
  for (const auto& field : fields) {
    const std::string value = field.get(config);
    // A value left out is restored by the defaults parse_config starts from. With region `US` no
    // line is written, with `GB` there is `tmdb.region = GB`, and `catalogue = demo` appears
    // although it is the default. A port is written whenever there is one, its default being
    // empty.
    if (field.always || (!value.empty() && value != field.get(defaults)))
      text += fmt::format("{} = {}\n", field.key, value);
  }
  return text;
}

tl::expected<ServiceConfig, std::string> parse_config(std::string_view text) {
  ServiceConfig config;
  std::map<std::string_view, int> seen;  // key → the line that set it
  int number = 0;
  while (!text.empty()) {
    // The last line may lack a line break: find then gives npos, which becomes the rest's size,
    // and the second min keeps remove_prefix from going past the end. For `a\nb` the first round
    // removes 2 characters and the second 1.
    const auto end = std::min(text.find('\n'), text.size());
    const auto line = trim(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    // Blank lines and comments count too, so the number in an error matches what an editor shows.
    ++number;
    // A '#' further along belongs to the value, as in `store = /data/a#b`.
    if (line.empty() || line.front() == '#') continue;
    // The first '=' splits the line, so a value may contain more of them.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
      return bad(fmt::format("line {}: expected key = value, found '{}'", number, shortened(line)));
    const auto key = trim(line.substr(0, equals));
    const Field* field = field_of(key);
    if (!field) return bad(fmt::format("line {}: unknown key '{}'", number, shortened(key)));
    // emplace keeps the existing entry when the key is already there, so `previous` still holds
    // the first line's number. Repeating a key is an error even with the same value.
    if (const auto [previous, fresh] = seen.emplace(field->key, number); !fresh)
      return bad(fmt::format("line {}: {} is set twice (first on line {})", number, key, previous->second));
    if (auto set = field->set(config, trim(line.substr(equals + 1))); !set)
      return bad(fmt::format("line {}: {}", number, set.error()));
  }
  return config;
}

// Unlike parse_config, this lets a later assignment replace an earlier one, since it keeps no
// record of the keys already set.
tl::expected<void, std::string> apply_setting(ServiceConfig& config, std::string_view assignment,
                                              const std::filesystem::path& base) {
  const auto equals = assignment.find('=');
  if (equals == std::string_view::npos) return bad(fmt::format("expected key=value, found '{}'", shortened(assignment)));
  const auto key = trim(assignment.substr(0, equals));
  std::string value(trim(assignment.substr(equals + 1)));
  const Field* field = field_of(key);
  if (!field) return bad(fmt::format("unknown key '{}'", shortened(key)));
  // An absolute value replaces the base when joined: with base `/home/u`, `../k` becomes `/home/k`
  // and `/etc/k` stays. An empty value is left alone, because joining it would yield the base
  // folder instead of clearing the key.
  if (field->path && !value.empty()) value = (base / value).lexically_normal().string();
  return field->set(config, value);
}

// Reports the first gap it finds. It tests that a setting is present, not that the file or server
// behind it exists, and ignores settings of parts that are not chosen.
tl::expected<void, std::string> check_complete(const ServiceConfig& config) {
  if (config.catalogue == CatalogueChoice::tmdb && config.tmdb_token_file.empty())
    return bad("catalogue = tmdb needs tmdb.token_file (a file holding your TMDB read-access token)");
  if (config.web == WebChoice::searxng && config.searxng_url.empty())
    return bad("web = searxng needs searxng.url (your SearXNG instance's address)");
  if (config.assistant == AssistantChoice::openai && config.openai_url.empty())
    return bad("assistant = openai needs openai.url (the chat server's address)");
  if (config.assistant == AssistantChoice::openai && config.openai_model.empty())
    return bad("assistant = openai needs openai.model (the model the chat server answers with)");
  return {};
}

}  // namespace duskreel_service
