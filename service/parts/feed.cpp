/*
 * Passes strings from a producer's thread to a reader through a shared Channel, whose queue,
 * outcome and closed flag are guarded by one mutex. The producer puts pieces and finishes once;
 * the reader calls next() until nullopt and then asks for the outcome.
 */
#include "service/parts/feed.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace duskreel_service {

struct PieceFeed::Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> pieces;
  // Empty while the producer runs, so a set value, success or failure, also means that no more
  // pieces will come.
  std::optional<Result<void>> outcome;
  bool closed = false;  // the reader has gone

  bool put(const std::string& piece) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    pieces.push_back(piece);
    changed.notify_one();
    return true;
  }

  void finish(Result<void> result) {
    std::lock_guard lock(mutex);
    outcome = std::move(result);
    changed.notify_one();
  }
};

namespace {

// An exception leaving a thread's function would end the process, so it becomes a 502 result that
// the reader finds in the outcome.
Result<void> run(const PieceFeed::Producer& producer, const PieceFeed::Emit& emit) {
  try {
    return producer(emit);
  } catch (const std::exception& e) {
    return failure(502, e.what());
  }
}

}  // namespace

PieceFeed::PieceFeed(Producer producer) : channel_(std::make_shared<Channel>()) {
  thread_ = std::thread([channel = channel_, producer = std::move(producer)] {
    channel->finish(run(producer, [&channel](const std::string& piece) { return channel->put(piece); }));
  });
}

PieceFeed::~PieceFeed() {
  {
    // The inner scope releases the mutex before the join; the producer needs it in put and finish,
    // so holding it would deadlock.
    std::lock_guard lock(channel_->mutex);
    channel_->closed = true;
  }
  thread_.join();
}

std::optional<std::string> PieceFeed::next() {
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait(lock, [this] { return !channel_->pieces.empty() || channel_->outcome; });
  // Pieces are checked before the outcome, so those queued before the producer finished or failed
  // are still delivered.
  if (channel_->pieces.empty()) return std::nullopt;
  std::string piece = std::move(channel_->pieces.front());
  channel_->pieces.pop_front();
  return piece;
}

Result<void> PieceFeed::outcome() const {
  std::lock_guard lock(channel_->mutex);
  // Reads as success while the producer is still running.
  return channel_->outcome.value_or(Result<void>{});
}

}  // namespace duskreel_service
