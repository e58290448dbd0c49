#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

enum class LinkOutcome { ok, dead, refused, unknown };

// The links between the app and the browser extension, keyed by link token.
// Merged tokens share one record, the way the extension's token keeps
// working after the app adopted it into its own link.
class LinkStore {
public:
    // Stores the app's saved items; an unknown token starts a new link.
    LinkOutcome sync(const std::string &token, const nlohmann::json &items, nlohmann::ordered_json &answer);
    LinkOutcome merge(const std::string &token, const std::string &added);
    void unlink(const std::string &token);
    void kill(const std::string &token);
    // The extension has opened the link page with this token.
    LinkOutcome connect_browser(const std::string &token);
    // The extension has opened one of the saved titles from the address bar.
    LinkOutcome add_recent(const std::string &token, nlohmann::ordered_json item);

private:
    struct Link {
        bool browser = false;
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        nlohmann::ordered_json recent = nlohmann::ordered_json::array();
    };
    std::shared_ptr<Link> live(const std::string &token) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Link>> links_;
    std::set<std::string> dead_;
};

}  // namespace standin
