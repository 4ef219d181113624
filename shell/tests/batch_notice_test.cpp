#include "batch_notice.h"

#include <gtest/gtest.h>

namespace mivora::shell {
namespace {

std::string file_done(const char* status) {
  return std::string(R"({"input_path":"/v/a.mkv","output_path":null,"status":")") + status + "\"}";
}

TEST(BatchNotice, OneNoticePerBatchWithItsCounts) {
  BatchTally tally;
  const std::pair<std::string, std::string> events[] = {
      {"log", R"("Target: PSP")"},
      {"file_started", R"("/v/a.mkv")"},
      {"progress", R"({"input_path":"/v/a.mkv","percent":50})"},
      {"file_done", file_done("success")},
      {"file_done", file_done("failed")},
      {"file_done", file_done("success")},
      {"file_done", file_done("canceled")},
      {"file_done", file_done("failed")},
      {"file_done", file_done("success")},
  };
  for (const auto& [event, payload] : events) {
    EXPECT_EQ(tally_event(tally, event, payload), std::nullopt) << event;
  }
  auto notice = tally_event(tally, "batch_done", "null");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, "Batch complete");
  EXPECT_EQ(notice->body, "3 converted, 2 failed, 1 canceled");

  // The next batch counts from nothing; an empty batch is told too.
  notice = tally_event(tally, "batch_done", "null");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->body, "0 converted, 0 failed, 0 canceled");
}

TEST(BatchNotice, UnreadablePayloadsCountForNothing) {
  BatchTally tally;
  for (const char* payload : {"", "not json", "null", "[]", R"({"status":3})", R"({"status":"done"})"}) {
    EXPECT_EQ(tally_event(tally, "file_done", payload), std::nullopt) << payload;
  }
  EXPECT_EQ(tally_event(tally, "batch_done", "null")->body, "0 converted, 0 failed, 0 canceled");
}

}  // namespace
}  // namespace mivora::shell
