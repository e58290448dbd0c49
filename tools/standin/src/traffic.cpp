/*
 * Keeps per-path counts and a short history of requests, and hands them out as JSON copies; one
 * mutex guards the containers, while the TLS count is an atomic outside it.
 */
#include "traffic.hpp"

namespace standin {

void Traffic::record(const std::string &path, const std::string &target) {
    std::lock_guard lock(mutex_);
    ++per_path_[path];
    targets_.push_back(target);
    // Trimming after the push keeps the newest 100, oldest first: the 101st target evicts the
    // first.
    if (targets_.size() > kTargetsKept) targets_.pop_front();
}

void Traffic::record_post(const std::string &path, const std::string &body) {
    std::lock_guard lock(mutex_);
    posts_.emplace_back(path, body);
    if (posts_.size() > kPostsKept) posts_.pop_front();
}

void Traffic::reset() {
    std::lock_guard lock(mutex_);
    per_path_.clear();
    targets_.clear();
    posts_.clear();
    // Handshakes are counted without the mutex, so one finishing during a reset may be wiped or
    // survive it.
    tls_connections_.store(0);
}

nlohmann::ordered_json Traffic::counters() const {
    std::lock_guard lock(mutex_);
    auto requests = nlohmann::ordered_json::object();
    for (const auto &[path, n] : per_path_) requests[path] = n;
    return {{"requests", requests}, {"tlsConnections", tls_connections_.load()}};
}

nlohmann::ordered_json Traffic::targets() const {
    std::lock_guard lock(mutex_);
    return nlohmann::ordered_json(targets_);
}

nlohmann::ordered_json Traffic::posts() const {
    std::lock_guard lock(mutex_);
    auto out = nlohmann::ordered_json::array();
    for (const auto &[path, body] : posts_) {
        // Bodies that parse are shown as JSON, the rest as text.
        auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
        // Parsing with exceptions off yields a discarded value for malformed or empty bodies, so
        // one bad POST cannot abort the listing.
        out.push_back({{"path", path}, {"body", parsed.is_discarded() ? nlohmann::ordered_json(body) : parsed}});
    }
    return out;
}

}  // namespace standin
