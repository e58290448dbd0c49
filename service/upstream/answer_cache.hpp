#pragma once
// The answers of one upstream kept in memory by full URL, bounded, and the fetches under way that
// identical requests share.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "service/parts/contract.hpp"

namespace duskreel_service::upstream {

struct Answer {
  std::shared_ptr<const nlohmann::json> data;
  std::size_t bytes = 0;  // the length of its text: what the bound counts
};
using Fetched = Result<Answer>;

class AnswerCache {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `max_entries` answers and `max_bytes` of answer text; the least recently used go first.
  AnswerCache(std::size_t max_entries, std::size_t max_bytes);

  // The answer kept for `key` when younger than `max_age`; else the result of the same fetch under
  // way; else `fetch`'s, run on this thread, kept when it succeeds.
  Fetched answer(const std::string& key, std::chrono::seconds max_age, const std::function<Fetched()>& fetch);
  // The answer kept for `key` when younger than `max_age`, without fetching or waiting.
  std::optional<Answer> kept(const std::string& key, std::chrono::seconds max_age);

  std::size_t entries() const;
  std::size_t bytes() const;

 private:
  struct Entry {
    Answer answer;
    Clock::time_point stored;
    std::list<std::string>::iterator place;
  };

  void keep(const std::string& key, const Answer& answer);  // mutex_ held
  std::optional<Answer> fresh(const std::string& key, std::chrono::seconds max_age);  // mutex_ held

  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> recent_;  // most recently used first
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, std::shared_future<Fetched>> under_way_;
};

}  // namespace duskreel_service::upstream
