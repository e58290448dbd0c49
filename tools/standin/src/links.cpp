#include "links.hpp"

#include <algorithm>

namespace standin {

namespace {

constexpr std::size_t kRecentKept = 20;

bool has_path(const nlohmann::ordered_json &items, const nlohmann::ordered_json &item) {
    return std::any_of(items.begin(), items.end(), [&](const auto &i) { return i["path"] == item["path"]; });
}

}  // namespace

std::shared_ptr<LinkStore::Link> LinkStore::live(const std::string &token) const {
    if (dead_.count(token)) return nullptr;
    auto it = links_.find(token);
    return it == links_.end() ? nullptr : it->second;
}

LinkOutcome LinkStore::sync(const std::string &token, const nlohmann::json &items, nlohmann::ordered_json &answer) {
    std::lock_guard lock(mutex_);
    if (dead_.count(token)) return LinkOutcome::dead;
    auto &link = links_[token];
    if (!link) link = std::make_shared<Link>();
    link->items = nlohmann::ordered_json::array();
    for (const auto &item : items) link->items.push_back(nlohmann::ordered_json(item));
    answer = {{"browser", link->browser}, {"items", link->items.size()}, {"recent", link->recent}};
    return LinkOutcome::ok;
}

LinkOutcome LinkStore::merge(const std::string &token, const std::string &added) {
    std::lock_guard lock(mutex_);
    auto mine = live(token);
    auto theirs = live(added);
    if (!mine || !theirs) return LinkOutcome::refused;
    if (mine == theirs) return LinkOutcome::ok;
    mine->browser = mine->browser || theirs->browser;
    for (const auto &item : theirs->items)
        if (!has_path(mine->items, item)) mine->items.push_back(item);
    for (const auto &r : theirs->recent) mine->recent.push_back(r);
    std::stable_sort(mine->recent.begin(), mine->recent.end(),
                     [](const auto &a, const auto &b) { return a["at"].template get<std::int64_t>() > b["at"].template get<std::int64_t>(); });
    if (mine->recent.size() > kRecentKept) mine->recent.erase(mine->recent.begin() + kRecentKept, mine->recent.end());
    for (auto &[t, link] : links_)
        if (link == theirs) link = mine;
    return LinkOutcome::ok;
}

void LinkStore::unlink(const std::string &token) {
    std::lock_guard lock(mutex_);
    links_.erase(token);
}

void LinkStore::kill(const std::string &token) {
    std::lock_guard lock(mutex_);
    links_.erase(token);
    dead_.insert(token);
}

LinkOutcome LinkStore::connect_browser(const std::string &token) {
    std::lock_guard lock(mutex_);
    if (dead_.count(token)) return LinkOutcome::dead;
    auto &link = links_[token];
    if (!link) link = std::make_shared<Link>();
    link->browser = true;
    return LinkOutcome::ok;
}

LinkOutcome LinkStore::add_recent(const std::string &token, nlohmann::ordered_json item) {
    std::lock_guard lock(mutex_);
    if (dead_.count(token)) return LinkOutcome::dead;
    auto link = live(token);
    if (!link) return LinkOutcome::unknown;
    link->recent.insert(link->recent.begin(), std::move(item));
    if (link->recent.size() > kRecentKept) link->recent.erase(link->recent.begin() + kRecentKept, link->recent.end());
    return LinkOutcome::ok;
}

}  // namespace standin
