#pragma once
// Server-sent event streams, one per connected page.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ferrow_core::platform::headless {

class EventStreams {
 public:
  struct Subscriber {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;  // texts in the event-stream format
    bool closed = false;
  };

  // At most this many pages listen at once; each stream holds one of the server's threads.
  static constexpr std::size_t max_subscribers = 8;

  // A new stream, or none when max_subscribers are open.
  std::shared_ptr<Subscriber> subscribe();
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
  // Queues the event for every connected page.
  void publish(const std::string& event, const std::string& payload_json);
  // Ends every stream.
  void close_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace ferrow_core::platform::headless
