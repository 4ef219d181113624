// mivora-cli as a script would use it.
#include <gtest/gtest.h>

#include "media.h"
#include "support.h"

namespace mivora {
namespace {

using nlohmann::json;
using testing::TempDir;

TEST(Cli, JsonEventsForARealBatch) {
  TempDir dir;
  const auto clip = dir / "clip.mkv";
  testing::make_clip(clip, 1.0);
  const auto missing = dir / "missing.mkv";
  const auto out = dir / "OUT";
  const auto r = testing::run_program(testing::built_program(MIVORA_CLI), {"--json", "--target", "PS Vita", "--output", out, clip, missing});
  EXPECT_EQ(r.exit_code, 1) << r.err;  // one file failed

  std::vector<std::string> names;
  std::vector<json> payloads;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const auto j = json::parse(line);  // every line is one JSON event
    ASSERT_EQ(j.size(), 2u);
    names.push_back(j.at("event"));
    payloads.push_back(j.at("payload"));
  }
  // target, started, converting, duration, progress..., done, missing, done, all done, batch_done
  ASSERT_GE(names.size(), 10u);
  EXPECT_EQ(payloads[0], "Target preset: 960x544 (VITA_)");
  EXPECT_EQ(names[1], "file_started");
  EXPECT_EQ(payloads[2], "[1/2] Converting: clip.mkv");
  EXPECT_EQ(payloads[3], "    Duration: 1.0s");
  size_t i = 4;
  while (i < names.size() && names[i] == "progress") ++i;
  EXPECT_GE(i, 5u) << "progress events";
  const std::string output = dir / "OUT/VITA_clip.mp4";
  const std::vector<std::pair<std::string, json>> tail{
      {"file_done", {{"input_path", clip}, {"output_path", output}, {"status", "success"}}},
      {"log", "[2/2] [SKIP] Missing: " + missing},
      {"file_done", {{"input_path", missing}, {"output_path", nullptr}, {"status", "failed"}}},
      {"log", "--- All Done! ---"},
      {"batch_done", nullptr},
  };
  ASSERT_EQ(names.size(), i + tail.size());
  for (size_t k = 0; k < tail.size(); ++k) {
    EXPECT_EQ(names[i + k], tail[k].first);
    EXPECT_EQ(payloads[i + k], tail[k].second);
  }
  // Payloads are written exactly as the page receives them.
  EXPECT_NE(r.out.find(R"("payload":{"input_path":)" + json(missing).dump() + R"(,"output_path":null,"status":"failed"})"),
            std::string::npos);
  if (testing::kCanProbe) {
    EXPECT_TRUE(testing::probe_streams(output).is_array());
  } else {
    EXPECT_FALSE(testing::mp4_boxes(output).empty()) << output;
  }
}

TEST(Cli, PlainLinesWhenNotATerminal) {
  TempDir dir;
  const auto r = testing::run_program(testing::built_program(MIVORA_CLI), {"--output", dir / "out", dir / "a.mkv"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[1/1] " + (dir / "a.mkv") + ": failed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Converted 0, failed 1, canceled 0 in 0:0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no terminal control codes in a pipe";
}

TEST(Cli, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--target", "Xbox", "--output", "/tmp/x", "a.mkv"}, "\"PSP\", \"PS Vita\", \"PS3\""},
      {{"--target", "ps vita", "--output", "/tmp/x", "a.mkv"}, "unknown target"},
      {{"a.mkv"}, "--output"},
      {{"--output", "/tmp/x"}, "files"},
  };
  for (const auto& c : cases) {
    const auto r = testing::run_program(testing::built_program(MIVORA_CLI), c.args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace
}  // namespace mivora
