#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace mivora::shell {

// The one thread that runs the page's commands, which may wait (cancel_current
// waits for the encoder to end), so the window never does. Jobs run one at a
// time in the order they were posted.
class CommandThread {
 public:
  CommandThread() = default;
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;
  // Lets the queued jobs finish, then joins.
  ~CommandThread();

  // Queues `job`, which must not throw. The thread starts with the first job;
  // throws std::system_error when it cannot be started (nothing is queued then).
  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  // State below is protected by mutex_.
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mivora::shell
