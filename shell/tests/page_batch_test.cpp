#include "page_batch.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "grant.h"

namespace mivora::shell {
namespace {

using namespace std::chrono_literals;

// The UI thread's loop, played by the test's own thread.
class UiLoop {
 public:
  PostToUi poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
      wake_.notify_all();
    };
  }
  // Runs the next posted function; false when none came in 10 s.
  bool run_one() {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, 10s, [this] { return !posted_.empty(); })) return false;
    auto fn = std::move(posted_.front());
    posted_.pop_front();
    lock.unlock();
    fn();
    return true;
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
};

struct PageBatchTest : ::testing::Test {
  UiLoop ui;
  PageBatch batch;
  std::vector<PageEvent> delivered;

  PageBatchTest() {
    batch.post_to_ui = ui.poster();
    batch.flush_events = [this] {
      for (auto& event : batch.events.take()) delivered.push_back(std::move(event));
    };
  }

  // Returns once every job posted to the command thread so far has run.
  void drain_commands() {
    std::promise<void> done;
    batch.commands.post([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  }

  std::set<std::string> removed() {
    std::lock_guard lock(batch.state->removed_mutex);
    return batch.state->removed_paths;
  }
};

TEST_F(PageBatchTest, EventsFromAnyThreadReachThePageInOrderThroughOneFlush) {
  EventSink sink = page_sink(batch, 7);
  std::thread([&] {
    sink("batch:file_started", R"({"path":"a"})");
    sink("batch:progress", "1");
    post_event(batch, "batch:progress", "2", 8);
  }).join();
  EXPECT_EQ(ui.pending(), 1u);  // one flush for the three
  ASSERT_TRUE(ui.run_one());
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].name, "batch:file_started");
  EXPECT_EQ(delivered[0].document, 7u);
  EXPECT_EQ(delivered[1].payload_json, "1");
  EXPECT_EQ(delivered[2].document, 8u);
}

TEST_F(PageBatchTest, RepliesComeOnTheUiThreadAndARefusedBatchIsNotRecorded) {
  const auto ui_thread = std::this_thread::get_id();
  batch.state->batch_running = true;  // another batch runs: a new one is refused
  const nlohmann::json start_args = {{"files", {"a.mkv"}}, {"outputDir", "out"}, {"preset", "PSP"}};
  struct Case {
    Invocation call;
    std::string error;
  };
  const Case cases[] = {
      {{"no_such_command", Operation::cancel_current, Access::app_command, nlohmann::json::object()},
       not_found_text("no_such_command")},
      {{"start_batch", Operation::start_batch, Access::app_command, start_args}, "A batch is already running."},
      {{"start_batch", Operation::start_batch, Access::app_command, {{"outputDir", "out"}, {"preset", "PSP"}}}, ""},
  };
  for (const auto& c : cases) {
    std::optional<Reply> answer;
    std::thread::id answered_on;
    run_command(batch, c.call, page_sink(batch, 4), 4, [&](Reply reply) {
      answer = std::move(reply);
      answered_on = std::this_thread::get_id();
    });
    EXPECT_FALSE(answer);  // never at once
    ASSERT_TRUE(ui.run_one()) << c.call.cmd;
    ASSERT_TRUE(answer) << c.call.cmd;
    EXPECT_EQ(answered_on, ui_thread);
    ASSERT_TRUE(answer->error) << c.call.cmd;
    if (!c.error.empty()) {
      EXPECT_EQ(*answer->error, c.error);
    }
  }
  EXPECT_EQ(batch.batch_document, 0u);
  EXPECT_TRUE(batch.batch_files.empty());
}

TEST_F(PageBatchTest, StoppingReachesOnlyABatchThatAGoneDocumentStarted) {
  batch.state->batch_running = true;  // a worker, as far as stopping can tell
  batch.batch_document = 3;
  batch.batch_files = {"a.mkv", "b.mkv"};

  EXPECT_FALSE(ask_batch_to_stop(batch, 2));  // started by a later document
  drain_commands();
  EXPECT_TRUE(removed().empty());
  EXPECT_FALSE(batch.state->cancel_requested);

  EXPECT_TRUE(ask_batch_to_stop(batch, 3));  // still running: the host asks again
  drain_commands();
  EXPECT_EQ(removed(), (std::set<std::string>{"a.mkv", "b.mkv"}));
  EXPECT_TRUE(batch.state->cancel_requested);

  batch.state->batch_running = false;
  EXPECT_FALSE(ask_batch_to_stop(batch, 3));
}

TEST_F(PageBatchTest, EndingWaitsForTheWorkerToFinishAndNoLongerThanTheLimit) {
  batch.batch_files = {"a.mkv"};
  batch.state->batch_running = true;
  // A worker that ends only once it sees the cancel and its file skipped, as
  // the real one ends after removing its partial output.
  std::thread worker([this] {
    while (!(batch.state->cancel_requested && is_removed(*batch.state, "a.mkv"))) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    batch.state->batch_running = false;
  });
  end_batch_now(batch, 60s);
  EXPECT_FALSE(batch.state->batch_running);  // returned only after the worker was done
  worker.join();

  // A worker that never ends: the limit holds.
  batch.state->batch_running = true;
  const auto start = std::chrono::steady_clock::now();
  end_batch_now(batch, 100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(batch.state->cancel_requested);
}

// A start_batch still waiting on the command thread when the program ends
// (it came while the "Error" dialog showed) starts nothing that the ending
// would kill and leave half-written.
TEST_F(PageBatchTest, NoCommandRunsOnceTheProgramIsEnding) {
  std::promise<void> release;
  auto held = release.get_future().share();
  batch.commands.post([held] { held.wait(); });
  std::optional<Reply> answer;
  const nlohmann::json start_args = {{"files", {"a.mkv"}}, {"outputDir", "out"}, {"preset", "PSP"}};
  run_command(batch, {"start_batch", Operation::start_batch, Access::app_command, start_args}, page_sink(batch, 1), 1,
              [&](Reply reply) { answer = std::move(reply); });
  end_batch_now(batch, 10ms);
  release.set_value();
  ASSERT_TRUE(ui.run_one());
  ASSERT_TRUE(answer && answer->error);
  EXPECT_EQ(*answer->error, kEndingError);
  EXPECT_FALSE(batch.state->batch_running);
  EXPECT_TRUE(batch.batch_files.empty());
}

}  // namespace
}  // namespace mivora::shell
