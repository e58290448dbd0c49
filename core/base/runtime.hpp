#pragma once
// The shared asynchronous runtime: one pool for async commands and job loops, one for blocking work.
#include <functional>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace ferrow_core {

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}
  ~Runtime() { stop(); }

  // Drops the tasks that have not started and waits for the running ones to end.
  void stop() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
  }

  asio::thread_pool& workers() { return workers_; }
  asio::thread_pool& blocking() { return blocking_; }
  void spawn(std::function<void()> task) { asio::post(workers_, std::move(task)); }
  void spawn_blocking(std::function<void()> task) { asio::post(blocking_, std::move(task)); }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

}  // namespace ferrow_core
