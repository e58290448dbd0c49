// The headless program's event loop: whoever waits for a task that will never run is released.
#include "core/backends/headless/headless_event_loop.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

using ferrow_core::platform::headless::HeadlessEventLoop;
using namespace std::chrono_literals;

TEST(HeadlessEventLoop, AWaiterWhoseTaskIsDroppedAtTheEndIsReleased) {
  HeadlessEventLoop loop({"test"});
  std::promise<void> go;
  auto started = go.get_future();
  std::future<bool> waited;
  std::thread running([&] {
    loop.run([&] {
      // While the loop is busy here, a task is queued, then the program is asked to end: the
      // task never runs.
      waited = std::async(std::launch::async, [&] { return loop.run_and_wait([] {}); });
      started.wait();
      loop.exit(0);
    });
  });
  while (loop.pending() == 0) std::this_thread::yield();  // the call has reached the queue
  go.set_value();
  running.join();
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waited.get());
  EXPECT_EQ(loop.pending(), 0u);  // dropped, not kept
}

TEST(HeadlessEventLoop, TasksRunInOrderAndWaitersGetTrue) {
  HeadlessEventLoop loop({"test"});
  std::vector<int> seen;
  std::thread running([&] { loop.run([] {}); });
  EXPECT_TRUE(loop.run_and_wait([&] { seen.push_back(1); }));
  loop.post([&] { seen.push_back(2); });
  EXPECT_TRUE(loop.run_and_wait([&] { seen.push_back(3); }));
  loop.exit(0);
  running.join();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(loop.run_and_wait([] {}));  // after the end nothing runs
}

}  // namespace
