/*
 * Maps tokens to shared records, so tokens that were merged point at one Link and see each other's
 * changes. A separate set of dead tokens takes precedence over the map. Each public method holds
 * the one mutex for its whole run, and private helpers count on that.
 */
#include "service/parts/memory_links.hpp"

#include <algorithm>
#include <cstdint>

namespace duskreel_service {

namespace {

constexpr std::size_t kRecentKept = 20;

// Both items must have a "path" member, since a const lookup of a missing key is undefined.
bool has_path(const ojson& items, const ojson& item) {
  return std::any_of(items.begin(), items.end(), [&](const auto& i) { return i["path"] == item["path"]; });
}

// Expects the newest entry first and cuts the tail: of 23 entries the last three go.
void keep_newest(ojson& recent) {
  if (recent.size() > kRecentKept) recent.erase(recent.begin() + kRecentKept, recent.end());
}

}  // namespace

// Call with mutex_ held; it does not lock, because std::mutex cannot be locked twice by one
// thread. Null stands for both dead and unknown tokens.
std::shared_ptr<MemoryLinks::Link> MemoryLinks::live(const std::string& token) const {
  if (dead_.count(token)) return nullptr;
  auto it = links_.find(token);
  return it == links_.end() ? nullptr : it->second;
}

LinkOutcome MemoryLinks::sync(const std::string& token, const nlohmann::json& items, ojson& answer) {
  std::lock_guard lock(mutex_);
  // Checked before links_[token], which would create an entry for a dead token.
  if (dead_.count(token)) return LinkOutcome::dead;
  auto& link = links_[token];
  if (!link) link = std::make_shared<Link>();
  // The new list replaces the old one; browser and recent stay as they were.
  link->items = ojson::array();
  for (const auto& item : items) link->items.push_back(ojson(item));
  answer = {{"browser", link->browser}, {"items", link->items.size()}, {"recent", link->recent}};
  return LinkOutcome::ok;
}

LinkOutcome MemoryLinks::merge(const std::string& token, const std::string& added) {
  std::lock_guard lock(mutex_);
  auto mine = live(token);
  auto theirs = live(added);
  if (!mine || !theirs) return LinkOutcome::refused;
  // Already merged. Going on would append to the recent list while iterating over that same list.
  if (mine == theirs) return LinkOutcome::ok;
  mine->browser = mine->browser || theirs->browser;
  // When both records have an item with the same path, the one in mine is kept.
  for (const auto& item : theirs->items)
    if (!has_path(mine->items, item)) mine->items.push_back(item);
  for (const auto& r : theirs->recent) mine->recent.push_back(r);
  // Sorted by "at", newest first, before trimming, so the cut drops the oldest of both lists. The
  // sort is stable, so on equal times mine's entries stay ahead.
  std::stable_sort(mine->recent.begin(), mine->recent.end(), [](const auto& a, const auto& b) {
    return a["at"].template get<std::int64_t>() > b["at"].template get<std::int64_t>();
  });
  keep_newest(mine->recent);
  // Moves each token that shares the absorbed record, not just added. If C was merged into B
  // earlier and B now joins A, C must follow, or it would keep the old record.
  for (auto& [t, link] : links_)
    if (link == theirs) link = mine;
  return LinkOutcome::ok;
}

LinkOutcome MemoryLinks::unlink(const std::string& token) {
  std::lock_guard lock(mutex_);
  // Drops this token's entry only; other tokens merged with it keep the shared record. A dead
  // token stays dead.
  links_.erase(token);
  return LinkOutcome::ok;
}

void MemoryLinks::kill(const std::string& token) {
  std::lock_guard lock(mutex_);
  links_.erase(token);
  dead_.insert(token);
}

LinkOutcome MemoryLinks::connect_browser(const std::string& token) {
  std::lock_guard lock(mutex_);
  if (dead_.count(token)) return LinkOutcome::dead;
  auto& link = links_[token];
  if (!link) link = std::make_shared<Link>();
  link->browser = true;
  return LinkOutcome::ok;
}

LinkOutcome MemoryLinks::add_recent(const std::string& token, ojson item) {
  std::lock_guard lock(mutex_);
  if (dead_.count(token)) return LinkOutcome::dead;
  auto link = live(token);
  // Unlike sync and connect_browser, this does not create a link for a token it has not seen.
  if (!link) return LinkOutcome::unknown;
  link->recent.insert(link->recent.begin(), std::move(item));
  keep_newest(link->recent);
  return LinkOutcome::ok;
}

}  // namespace duskreel_service
