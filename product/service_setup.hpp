#pragma once
// The catalogue service's parts as Settings shows and changes them: `duskreel-service show` read
// into what the page shows, the page's choices turned into `duskreel-service setup key=value…`,
// and what setup printed turned into checks the page lists. Keys stay in their files: the program
// and its pages handle their paths only.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace ferrow_core {
class LocalService;
}

namespace duskreel_lib::service_setup {

// What `show` printed, as the page's fields ({"catalogue": "demo", "tmdbTokenFile": "", …}).
nlohmann::json read_shown(std::string_view text);

// The page's fields as setup arguments; an error names a field that is unknown, not a text or
// holds a control character.
tl::expected<std::vector<std::string>, std::string> setup_arguments(const nlohmann::json& fields);

struct Outcome {
  bool ok = false;
  nlohmann::json checks = nlohmann::json::array();  // [{"ok": true, "text": "TMDB answered …"}]
  std::string text;                                 // what the page says under the checks
};
// Reads what setup printed and how it ended.
Outcome read_setup_output(std::string_view output, int exit_code);

// The current parts, or {"installed": false} when no service program is installed beside the
// application.
tl::expected<nlohmann::json, std::string> current(const ferrow_core::LocalService& service);

// Runs setup with the page's fields; when every check passed and the service runs from this
// application, restarts it so that the new parts answer.
tl::expected<Outcome, std::string> apply(ferrow_core::LocalService& service, const nlohmann::json& fields);

nlohmann::json to_json(const Outcome& outcome);

}  // namespace duskreel_lib::service_setup
