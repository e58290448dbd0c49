/*
 * Keeps a small set of replaced members behind one mutex and lays it over what the wrapped parts
 * say about themselves. The catalogue wrapper merges the set into its inner answer, while the web
 * wrapper asks for its single member; both look on every call, so a change shows at once.
 */
#include "about_switch.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace standin {

using duskreel_service::ojson;

namespace {
constexpr const char* kWebSource = "webSource";
}

const std::vector<std::string>& AboutSwitch::members() {
    static const std::vector<std::string> names{"catalogue", "region",      "regionName",
                                                "regionAdjective", "attribution", kWebSource};
    return names;
}

tl::expected<void, std::string> AboutSwitch::set(const nlohmann::json& patch) {
    if (!patch.is_object()) return tl::unexpected(std::string("the body must be an object"));
    ojson replaced = ojson::object();
    for (const auto& [name, value] : patch.items()) {
        const auto& known = members();
        if (std::find(known.begin(), known.end(), name) == known.end())
            return tl::unexpected(fmt::format("{} is not a member the switch replaces", name));
        if (!value.is_string() && !value.is_null()) return tl::unexpected(fmt::format("{} must be a string or null", name));
        // This member alone may be neither null nor empty.
        if (name == "catalogue" && (!value.is_string() || value.get<std::string>().empty()))
            return tl::unexpected(std::string("catalogue must be a name"));
        replaced[name] = value;
    }
    // The new set is complete before the lock is taken, so a refused patch leaves the old one in
    // place.
    std::lock_guard lock(mutex_);
    replaced_ = std::move(replaced);
    return {};
}

void AboutSwitch::reset() {
    std::lock_guard lock(mutex_);
    replaced_ = ojson::object();
}

ojson AboutSwitch::replaced() const {
    std::lock_guard lock(mutex_);
    return replaced_;
}

ojson AboutSwitch::apply(ojson about) const {
    std::lock_guard lock(mutex_);
    for (const auto& [name, value] : replaced_.items()) {
        // A null is written as null; it does not remove the member.
        if (name != kWebSource) about[name] = value;
    }
    return about;
}

std::optional<std::optional<std::string>> AboutSwitch::web_source() const {
    std::lock_guard lock(mutex_);
    const auto it = replaced_.find(kWebSource);
    if (it == replaced_.end()) return std::nullopt;
    // An inner nullopt means replaced by null, so there is no source; the outer one means not
    // replaced.
    return it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::optional<std::string>();
}

ojson SwitchedCatalogue::about() const { return about_.apply(inner_.about()); }

std::optional<std::string> SwitchedWebResults::source() const {
    if (auto replaced = about_.web_source()) return *replaced;
    return inner_.source();
}

}  // namespace standin
