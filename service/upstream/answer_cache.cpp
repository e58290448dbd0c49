/*
 * Keeps answers in a map beside a list of keys ordered by last use, each entry holding its place
 * in that list. A request first looks for a young enough answer, then joins a running fetch for
 * the same key, and otherwise fetches on its own thread. One mutex guards the map, the list, the
 * byte count and the running fetches, but is released while fetching or waiting.
 */
#include "service/upstream/answer_cache.hpp"

#include <exception>

namespace duskreel_service::upstream {

AnswerCache::AnswerCache(std::size_t max_entries, std::size_t max_bytes)
    : max_entries_(max_entries), max_bytes_(max_bytes) {}

std::optional<Answer> AnswerCache::kept(const std::string& key, std::chrono::seconds max_age) {
  std::lock_guard lock(mutex_);
  return fresh(key, max_age);
}

std::optional<Answer> AnswerCache::fresh(const std::string& key, std::chrono::seconds max_age) {
  const auto found = entries_.find(key);
  // An age of 0 or less refuses the kept answer. A stale entry stays in place, as another caller
  // may accept a greater age.
  if (found == entries_.end() || max_age.count() <= 0 || Clock::now() - found->second.stored >= max_age)
    return std::nullopt;
  // splice moves the node without copying it, so the stored iterator stays valid.
  recent_.splice(recent_.begin(), recent_, found->second.place);
  return found->second.answer;
}

Fetched AnswerCache::answer(const std::string& key, std::chrono::seconds max_age,
                            const std::function<Fetched()>& fetch) {
  std::promise<Fetched> promise;
  {
    std::unique_lock lock(mutex_);
    if (auto answer = fresh(key, max_age)) return *answer;
    if (const auto running = under_way_.find(key); running != under_way_.end()) {
      // The future is copied under the lock, because the fetching thread erases the map's own copy
      // when it is done.
      auto shared = running->second;
      lock.unlock();
      return shared.get();
    }
    under_way_.emplace(key, promise.get_future().share());
  }
  // This is what the waiting requests receive if fetch throws.
  Fetched fetched = failure(502, "the upstream could not be asked");
  std::exception_ptr thrown;
  try {
    fetched = fetch();
  } catch (...) {
    thrown = std::current_exception();  // the requests that wait get the failure; this one the exception
  }
  {
    // Keeping and erasing share one lock, so a newcomer finds either the running fetch or its
    // result, with no gap between for a second fetch.
    std::lock_guard lock(mutex_);
    if (fetched) keep(key, *fetched);
    under_way_.erase(key);
  }
  promise.set_value(fetched);
  if (thrown) std::rethrow_exception(thrown);
  return fetched;
}

void AnswerCache::keep(const std::string& key, const Answer& answer) {
  if (answer.bytes > max_bytes_ / 4) return;  // one answer must not empty the cache
  // The old entry leaves first, so its bytes are not counted twice while room is made.
  if (const auto found = entries_.find(key); found != entries_.end()) {
    bytes_ -= found->second.answer.bytes;
    recent_.erase(found->second.place);
    entries_.erase(found);
  }
  while (!recent_.empty() && (entries_.size() >= max_entries_ || bytes_ + answer.bytes > max_bytes_)) {
    const auto oldest = entries_.find(recent_.back());
    bytes_ -= oldest->second.answer.bytes;
    entries_.erase(oldest);
    recent_.pop_back();
  }
  recent_.push_front(key);
  entries_.emplace(key, Entry{answer, Clock::now(), recent_.begin()});
  bytes_ += answer.bytes;
}

std::size_t AnswerCache::entries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t AnswerCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace duskreel_service::upstream
