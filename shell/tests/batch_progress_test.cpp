#include "batch_progress.h"

#include <gtest/gtest.h>

namespace mivora::shell {
namespace {

std::string done(const char* status) {
  return std::string(R"({"input_path":"a.mkv","output_path":null,"status":")") + status + "\"}";
}

// The task bar's value over a batch of three: each file a third, the running
// file by its percent; a failed file turns on the error state, which stays.
TEST(BatchProgress, FollowsTheBatchToItsEnd) {
  BatchProgress p;
  p.expect(3);
  EXPECT_FALSE(p.running());
  p.on_event("log", R"x("Target preset: 480x272 (PSP)")x");
  p.on_event("file_started", R"("a.mkv")");
  ASSERT_TRUE(p.running());
  EXPECT_EQ(p.total(), 300u);
  p.on_event("progress", R"({"input_path":"a.mkv","percent":50.4})");
  EXPECT_EQ(p.completed(), 50u);
  p.on_event("file_done", done("success"));
  EXPECT_EQ(p.completed(), 100u);
  EXPECT_FALSE(p.failed());
  p.on_event("file_done", done("failed"));  // missing: no file_started
  EXPECT_EQ(p.completed(), 200u);
  EXPECT_TRUE(p.failed());
  p.on_event("file_started", R"("c.mkv")");
  p.on_event("progress", R"({"input_path":"c.mkv","percent":120})");
  EXPECT_EQ(p.completed(), 300u);
  p.on_event("file_done", done("canceled"));
  EXPECT_TRUE(p.failed());
  EXPECT_FALSE(p.take_finished());
  p.on_event("batch_done", "null");
  EXPECT_FALSE(p.running());
  EXPECT_TRUE(p.take_finished());
  EXPECT_FALSE(p.take_finished());

  // The next batch starts afresh.
  p.expect(1);
  p.on_event("file_started", R"("d.mkv")");
  EXPECT_TRUE(p.running());
  EXPECT_FALSE(p.failed());
  EXPECT_EQ(p.completed(), 0u);
  EXPECT_EQ(p.total(), 100u);
}

// More files reported than expected (or none expected) never runs past the end.
TEST(BatchProgress, NeverPastItsTotal) {
  BatchProgress p;
  p.on_event("file_done", done("success"));
  p.on_event("file_done", done("success"));
  EXPECT_EQ(p.completed(), p.total());
  EXPECT_EQ(p.total(), 200u);
  p.on_event("progress", "not json");
  EXPECT_EQ(p.completed(), 200u);
}

}  // namespace
}  // namespace mivora::shell
