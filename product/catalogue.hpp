#pragma once
// Which catalogue the service answers from, as its about answer says: read at start (the stored
// answer when the service cannot be reached), recorded with the followed titles (see store.hpp),
// and handed to the pages, whose texts name the region and the web results' source from it. A
// switch of catalogue is told to the pages once; the titles followed in the other one are kept.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "product/store.hpp"

namespace ferrow_core {
class App;
struct Core;
}  // namespace ferrow_core

namespace duskreel_lib::catalogue {

inline constexpr const char* about_path = "/api/about";

// The catalogue's name in a service answer (about, next episodes); none when it names none.
std::optional<std::string> name_in(const nlohmann::json& answer);

// Records the catalogue a service answer named. On a switch the pages hear of it (their lists and
// the notice) and the calendar feed is written for the new catalogue's titles.
tl::expected<store::CatalogueRecorded, std::string> observe(ferrow_core::App& app, ferrow_core::Core& core,
                                                            const std::string& name);

// Reads the about answer (the stored one when the service cannot be reached), records its
// catalogue and tells the pages that it was read. Blocks on the network: off the main thread.
void check(ferrow_core::App& app);

// At start, before any page reads a stored answer: drops those older than six months, then runs
// the check on the runtime.
void start(ferrow_core::App& app);

// What the pages need: {"catalogue": the current one ("" before any answer named one), "about": the
// last about answer or null, "kept": titles followed in other catalogues, "notice": null or
// {"from", "to", "kept": titles followed in "from"}}.
nlohmann::ordered_json state(ferrow_core::Core& core);

// The notice has been read: it is not shown again.
tl::expected<void, std::string> dismiss_notice(ferrow_core::App& app, ferrow_core::Core& core);

}  // namespace duskreel_lib::catalogue
