#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "mivora/commands.h"
#include "mivora/encoder.h"
#include "support.h"

namespace mivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Recorder;
using testing::TempDir;

TEST(ProgressPercent, Table) {
  const double none = std::numeric_limits<double>::quiet_NaN();  // marks "no event"
  const struct {
    const char* line;
    std::optional<double> duration;
    double expected;
  } cases[] = {
      {"out_time_ms=5000000", 10.0, 50.0},
      {"out_time_ms=2500000", 10.0, 25.0},
      {"  out_time_ms=5000000 \t", 10.0, 50.0},  // white space around the line
      {"out_time_ms=20000000", 10.0, 100.0},     // beyond the length
      {"out_time_ms=-5", 10.0, 0.0},             // negative
      {"out_time_ms=1", 0.0, 100.0},             // zero length, positive position
      {"out_time_ms=0", 0.0, 0.0},               // zero length, zero position
      {"out_time_ms=1.5e6", 3.0, 50.0},
      {"out_time_ms=N/A", 10.0, none},
      {"out_time_ms=5000000", std::nullopt, none},  // no length known
      {"out_time_ms=", 10.0, none},
      {"out_time_us=5000000", 10.0, none},
      {"out_time=00:00:05.000000", 10.0, none},
      {"progress=continue", 10.0, none},
      {"progress=end", std::nullopt, 100.0},
      {"progress=end ", 10.0, 100.0},
      {"progress=ended", 10.0, none},
  };
  for (const auto& c : cases) {
    const auto got = progress_percent(c.line, c.duration);
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(got) << c.line;
    } else {
      ASSERT_TRUE(got) << c.line;
      EXPECT_DOUBLE_EQ(*got, c.expected) << c.line;
    }
  }
}

class ConvertFile : public ::testing::Test {
 protected:
  ConvertResult convert(const std::string& script, const std::string& encoder = testing::fake_encoder()) {
    input = dir.write("input.mkv", script);
    return convert_file(recorder.sink(), state, encoder, input, dir / "out.mp4", preset_for_target("PSP"));
  }
  std::vector<double> percents() const {
    std::vector<double> out;
    for (auto& e : recorder.named("progress")) {
      const auto j = e.json();
      EXPECT_EQ(j["input_path"], input);
      out.push_back(j["percent"].get<double>());
    }
    return out;
  }

  TempDir dir;
  Recorder recorder;
  AppState state;
  std::string input;
};

TEST_F(ConvertFile, SuccessReportsDurationAndProgress) {
  const auto result = convert(
      "[probe]\nerr   Duration: 00:00:10.04, start: 0\n"
      "[convert]\nout frame=1\nout out_time_ms=2500000\nout progress=continue\n"
      "raw-out out_time_ms=5000000\\r\\n\nout out_time_ms=N/A\nraw-out out_time_ms=\\xff7000000\\n\n"
      "out out_time_us=10000000\nout progress=end\nexit 0\n");
  EXPECT_TRUE(result.succeeded);
  EXPECT_FALSE(result.canceled);
  EXPECT_EQ(recorder.logs(), std::vector<std::string>{"    Duration: 10.0s"});
  const auto p = percents();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NEAR(p[0], 24.9, 0.01);
  EXPECT_NEAR(p[1], 49.8, 0.01);
  EXPECT_EQ(p[2], 100.0);
  EXPECT_FALSE(state.current_encoder.has_value());
  // The payload is encoded with its keys in order.
  EXPECT_EQ(recorder.named("progress").back().payload, R"({"input_path":)" + nlohmann::json(input).dump() + R"(,"percent":100.0})");
}

TEST_F(ConvertFile, DurationLineRoundsToOneDecimal) {
  convert("[probe]\nerr   Duration: 00:12:34.28, x\n[convert]\nout frame=18857\nout out_time_us=754280000\nout progress=end\n");
  EXPECT_EQ(recorder.logs(), std::vector<std::string>{"    Duration: 754.3s"});
}

TEST_F(ConvertFile, WithoutLengthOnlyTheEndIsReported) {
  const auto result = convert("[convert]\nout out_time_ms=5000000\nout progress=end\n");
  EXPECT_TRUE(result.succeeded);
  EXPECT_TRUE(recorder.logs().empty());
  EXPECT_EQ(percents(), std::vector<double>{100.0});
}

// 30 non-blank error lines (with blank ones, CRLF and invalid UTF-8 mixed in):
// the failure log shows the header and lines 19 to 30.
TEST_F(ConvertFile, FailureLogsTheTailOfTheErrorOutput) {
  std::string script = "[convert]\nout progress=end\n";
  for (int i = 1; i <= 30; ++i) {
    script += "raw-err line " + std::to_string(i) + "\\r\\n\n";
    script += "err    \n";
    script += "raw-err bad \\xc3\\x28 bytes\\n\n";
  }
  script += "exit 1\n";
  const auto result = convert(script);
  EXPECT_FALSE(result.succeeded);
  EXPECT_FALSE(result.canceled);
  std::vector<std::string> expected{"[ERROR] FFmpeg error output (tail):"};
  for (int i = 19; i <= 30; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(recorder.logs(), expected);
  EXPECT_EQ(percents(), std::vector<double>{100.0});  // progress=end still counts
}

TEST_F(ConvertFile, FailureWithoutErrorOutputLogsNothing) {
  const auto result = convert("[convert]\nerr   \nexit 2\n");
  EXPECT_FALSE(result.succeeded);
  EXPECT_TRUE(recorder.logs().empty());
}

TEST_F(ConvertFile, MissingEncoderIsAStartError) {
  const auto result = convert("", dir / "no-such-encoder");
  EXPECT_FALSE(result.succeeded);
  EXPECT_FALSE(result.canceled);
  const auto logs = recorder.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("[ERROR] Failed to start FFmpeg: ", 0), 0u) << logs[0];
  EXPECT_NE(logs[0].find("(os error 2)"), std::string::npos) << logs[0];
  EXPECT_TRUE(recorder.named("progress").empty());
}

// Cancelling from another thread, at each point of a run.
TEST_F(ConvertFile, CancelDuringConversionKillsTheEncoder) {
  std::thread canceller([&] {
    ASSERT_TRUE(recorder.wait_for("progress"));
    cancel_current(state);
  });
  const auto start = std::chrono::steady_clock::now();
  const auto result = convert("[convert]\nout progress=end\nhang\n");
  canceller.join();
  EXPECT_TRUE(result.canceled);
  EXPECT_FALSE(result.succeeded);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_FALSE(state.current_encoder.has_value());
}

// A cancel that arrives while the file's duration is probed: the encoder is
// never started and the file counts as canceled.
TEST_F(ConvertFile, CancelDuringTheProbeNeverStartsTheEncoder) {
  const auto marker = dir / "encoder-started";
  std::thread requester([&] {
    std::this_thread::sleep_for(100ms);  // the probe is still sleeping
    cancel_current(state);
  });
  const auto result = convert("[probe]\nsleep 400\n[convert]\nargs-to " + marker + "\nhang\n");
  requester.join();
  EXPECT_TRUE(result.canceled);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(DurationLine, FixedNotationWhateverTheSize) {
  EXPECT_EQ(duration_line(754.28), "    Duration: 754.3s");
  EXPECT_EQ(duration_line(0), "    Duration: 0.0s");
  for (const double seconds : {1e62, 1e100, std::numeric_limits<double>::max()}) {
    const std::string line = duration_line(seconds);
    ASSERT_EQ(line.rfind("    Duration: ", 0), 0u) << line;
    const std::string number = line.substr(14, line.size() - 15);
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << line;
    EXPECT_EQ(number.substr(number.size() - 2), ".0") << line;
    EXPECT_EQ(std::strtod(number.c_str(), nullptr), seconds) << line;
  }
}

// The encoder writes beside the output: only success replaces an old output;
// failure and cancel leave it byte for byte, and no partial file stays behind.
TEST_F(ConvertFile, OnlySuccessReplacesTheOutput) {
  const struct {
    const char* script;
    bool cancel;
    const char* expected_output;
  } cases[] = {
      {"[convert]\noutput [probe]\\nerr   Stream #0:0: Video: h264\nout progress=end\n", false,
       "[probe]\nerr   Stream #0:0: Video: h264"},
      // Ended successfully, but what it wrote holds no stream.
      {"[convert]\noutput \nout progress=end\n", false, "old"},
      {"[convert]\ntouch-output\nerr broken\nexit 1\n", false, "old"},
      {"[convert]\ntouch-output\nout progress=end\nhang\n", true, "old"},
  };
  for (const auto& c : cases) {
    TempDir out_dir;
    const auto output = out_dir.write("PSP_clip.mp4", "old");
    const auto clip = dir.write("clip.mkv", c.script);
    state.cancel_requested = false;
    const size_t progress_before = recorder.named("progress").size();
    std::thread canceller([&] {
      if (!c.cancel) return;
      ASSERT_TRUE(recorder.wait_for("progress", progress_before + 1));
      cancel_current(state);
    });
    convert_file(recorder.sink(), state, testing::fake_encoder(), clip, output, preset_for_target("PSP"));
    canceller.join();
    std::ifstream in(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.expected_output) << c.script;
    EXPECT_EQ(std::distance(fs::directory_iterator(out_dir.path()), fs::directory_iterator()), 1) << c.script;
  }
}

// The encoder has closed its output but not yet exited: a cancel waits for it,
// and the file counts as canceled even though it ended with code 0.
TEST_F(ConvertFile, CancelDuringFinalWait) {
  std::thread canceller([&] {
    ASSERT_TRUE(recorder.wait_for("progress"));
    std::this_thread::sleep_for(150ms);
    cancel_current(state);
  });
  const auto result = convert("[convert]\nraw-out progress=end\\n\nclose-out\nsleep 800\nexit 0\n");
  canceller.join();
  EXPECT_TRUE(result.canceled);
  EXPECT_FALSE(result.succeeded);
}

// An encoder killed from outside is a failure, never a success.
TEST_F(ConvertFile, KilledEncoderFails) {
  std::thread killer([&] {
    ASSERT_TRUE(recorder.wait_for("progress"));
    std::lock_guard lock(state.encoder_mutex);
    state.current_encoder->kill();
  });
  const auto result = convert("[convert]\nout progress=end\nhang\n");
  killer.join();
  EXPECT_FALSE(result.succeeded);
  EXPECT_FALSE(result.canceled);
}


TEST_F(ConvertFile, HugeErrorOutputKeepsMemoryBounded) {
  const long before = testing::peak_memory_kib();
  const auto result = convert("[convert]\nflood-err 100000000\nerr last words\nexit 1\n");
  EXPECT_FALSE(result.succeeded);
  const auto logs = recorder.logs();
  ASSERT_EQ(logs.size(), 13u);
  EXPECT_EQ(logs.back(), "last words");
  if (testing::kMemoryIsMeasurable) {
    EXPECT_LT(testing::peak_memory_kib() - before, 20 * 1024) << "KiB grown while reading 100 MB of errors";
  }
}

}  // namespace
}  // namespace mivora
