#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

// What reached the server, for tests to check: requests per path, the recent
// request targets, recent POST bodies and the completed TLS handshakes.
class Traffic {
public:
    static constexpr std::size_t kTargetsKept = 100;
    static constexpr std::size_t kPostsKept = 50;

    void record(const std::string &path, const std::string &target);
    void record_post(const std::string &path, const std::string &body);
    void tls_handshake_done() { tls_connections_.fetch_add(1); }
    void reset();

    nlohmann::ordered_json counters() const;
    nlohmann::ordered_json targets() const;
    nlohmann::ordered_json posts() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::int64_t> per_path_;
    std::deque<std::string> targets_;
    std::deque<std::pair<std::string, std::string>> posts_;
    std::atomic<std::int64_t> tls_connections_{0};
};

}  // namespace standin
