#include "service/tmdb/fetch_pool.hpp"

namespace duskreel_service::tmdb {

struct FetchPool::Batch {
  std::size_t expected = 0;
  bool closed = false;  // its caller has stopped waiting
  Arrived arrived;
};

FetchPool::FetchPool(Fetch fetch, std::size_t workers, Peek peek) : fetch_(std::move(fetch)), peek_(std::move(peek)) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

FetchPool::~FetchPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (auto& worker : workers_) worker.join();
}

FetchPool::Arrived FetchPool::gather(const std::vector<std::int64_t>& ids,
                                     std::chrono::steady_clock::time_point deadline) {
  auto batch = std::make_shared<Batch>();
  // Kept records first, outside the pool's lock: a warm series must not wait behind cold ones.
  std::vector<std::int64_t> missing;
  for (const auto id : ids) {
    if (batch->arrived.contains(id)) continue;
    if (auto record = peek_ ? peek_(id) : std::nullopt) batch->arrived.emplace(id, std::move(*record));
    else missing.push_back(id);
  }
  batch->expected = batch->arrived.size();
  std::unique_lock lock(mutex_);
  for (const auto id : missing) {
    auto& waiting = waiting_[id];
    if (!waiting.empty() && waiting.back() == batch) continue;  // asked twice in one call
    if (waiting.empty()) queue_.push_back(id);
    waiting.push_back(batch);
    ++batch->expected;
  }
  queued_.notify_all();
  arrived_.wait_until(lock, deadline, [&] { return batch->arrived.size() == batch->expected; });
  batch->closed = true;
  return std::move(batch->arrived);
}

void FetchPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const auto id = queue_.front();
    queue_.pop_front();
    lock.unlock();
    auto result = fetch_(id);
    lock.lock();
    deliver(id, std::move(result));
  }
}

void FetchPool::deliver(std::int64_t id, Result<nlohmann::json> result) {
  auto waiting = waiting_.extract(id);
  if (waiting.empty()) return;
  // A record is copied only for the callers beyond the last: copies under the lock hold up every worker.
  auto& batches = waiting.mapped();
  for (std::size_t i = 0; i < batches.size(); ++i) {
    if (batches[i]->closed) continue;
    if (i + 1 == batches.size()) batches[i]->arrived.emplace(id, std::move(result));
    else batches[i]->arrived.emplace(id, result);
  }
  arrived_.notify_all();
}

}  // namespace duskreel_service::tmdb
