/*
 * Fans each published event out to one queue per subscriber, which the thread serving that stream
 * drains. The list's mutex is taken before a subscriber's own.
 */
#include "core/backends/headless/event_stream.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace ferrow_core::platform::headless {

std::shared_ptr<EventStreams::Subscriber> EventStreams::subscribe() {
  auto subscriber = std::make_shared<Subscriber>();
  std::lock_guard lock(mutex_);
  // With eight already listed, a ninth caller gets null and must check for it.
  if (subscribers_.size() >= max_subscribers) return nullptr;
  subscribers_.push_back(subscriber);
  return subscriber;
}

void EventStreams::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

void EventStreams::publish(const std::string& event, const std::string& payload_json) {
  // The payload must be a single line, since a raw line break would end the data field early.
  const auto text = fmt::format("event: {}\ndata: {}\n\n", event, payload_json);
  std::lock_guard lock(mutex_);
  for (auto& subscriber : subscribers_) {
    std::lock_guard inner(subscriber->mutex);
    subscriber->queue.push_back(text);
    subscriber->ready.notify_one();
  }
}

void EventStreams::close_all() {
  std::lock_guard lock(mutex_);
  for (auto& subscriber : subscribers_) {
    std::lock_guard inner(subscriber->mutex);
    // The reader checks this flag before its queue, so texts still waiting are not sent.
    subscriber->closed = true;
    subscriber->ready.notify_one();
  }
}

}  // namespace ferrow_core::platform::headless
