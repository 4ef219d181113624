#include "command_thread.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace mivora::shell {
namespace {

TEST(CommandThread, RunsJobsOneAtATimeInTheOrderPostedOnOneOtherThread) {
  std::vector<int> order;  // touched only by the command thread
  std::set<std::thread::id> threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0}, most{0};
  {
    CommandThread commands;
    // The first job waits, as cancel_current waits for the encoder; the
    // others queue behind it instead of overtaking it.
    commands.post([&, released] {
      released.wait();
      order.push_back(0);
      threads.insert(std::this_thread::get_id());
    });
    for (int i = 1; i < 50; ++i) {
      commands.post([&, i] {
        most = std::max(most.load(), ++running);
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
        --running;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
  }  // the destructor lets every queued job finish
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(most, 1);
}

}  // namespace
}  // namespace mivora::shell
