#pragma once
// A few workers fetching records by id. A caller waits for its own ids until its deadline; what
// has not arrived by then is still fetched, so that the upstream's cache holds it for the next
// caller. An id asked again while it is queued or under way is not fetched twice.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/parts/contract.hpp"

namespace duskreel_service::tmdb {

class FetchPool {
 public:
  using Fetch = std::function<Result<nlohmann::json>(std::int64_t id)>;
  // The record already kept for an id, if any: answered at once, never queued behind fetches.
  using Peek = std::function<std::optional<nlohmann::json>(std::int64_t id)>;
  using Arrived = std::map<std::int64_t, Result<nlohmann::json>>;

  FetchPool(Fetch fetch, std::size_t workers, Peek peek = {});
  // Drops what is queued and waits for the fetches under way.
  ~FetchPool();
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  // The ids that arrived (answers and failures alike) by the deadline.
  Arrived gather(const std::vector<std::int64_t>& ids, std::chrono::steady_clock::time_point deadline);

 private:
  struct Batch;
  void work();
  void deliver(std::int64_t id, Result<nlohmann::json> result);

  Fetch fetch_;
  Peek peek_;
  std::mutex mutex_;
  std::condition_variable queued_;   // workers wait for ids
  std::condition_variable arrived_;  // callers wait for their batch
  std::deque<std::int64_t> queue_;
  std::map<std::int64_t, std::vector<std::shared_ptr<Batch>>> waiting_;  // queued or under way
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace duskreel_service::tmdb
