#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "mivora/probe.h"
#include "support.h"

namespace mivora {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, Table) {
  const struct {
    const char* report;
    std::optional<double> expected;
  } cases[] = {
      {"Input #0, matroska\n  Duration: 01:02:03.5, start: 0.000000, bitrate: 1 kb/s\n", 3723.5},
      {"  Duration: 00:00:00.00, start: 0\n", 0.0},
      {"  Duration: 00:12:34.28\n", 754.28},                    // no comma: the rest of the line
      {"  Duration: 100:00:00, x\n", 360000.0},                 // parts out of the usual ranges
      {"  Duration: 00:75:00, x\n", 4500.0},
      {"  Duration:  01 : 02 : 03 , x\n", 3723.0},              // blanks around each part
      {"Duration: 00:00:10\r\n", 10.0},                         // CRLF
      {"  Duration: N/A, bitrate: N/A\n  Duration: 00:00:05.00, x\n", 5.0},  // first usable line decides
      {"  Duration: 00:01, x\n  Duration: 00:00:07, x\n", 7.0},          // two parts: passed over
      {"  Duration: 1:2:3:4, x\n  Duration: 00:00:07, x\n", 7.0},        // four parts: passed over
      {"  Duration: 00:xx:01, x\n  Duration: 00:00:07, x\n", std::nullopt},  // not a number: stop
      {"  Duration: -1:+2:3e1, x\n", -3600.0 + 120 + 30},
      {"\xff\xfe garbage\n  Duration: 00:00:02.50, x \xc3\n", 2.5},    // invalid UTF-8 elsewhere
      {"  duration: 00:00:02.50\n", std::nullopt},                       // exact case only
      {"no length here\n", std::nullopt},
      {"", std::nullopt},
      {"  Duration: inf:0:0\n", std::nullopt},
      {"  Duration:\xc2\xa0" "00:00:04\xe2\x80\x83, x\n", 4.0},          // Unicode white space
  };
  for (const auto& c : cases) {
    const auto got = parse_duration(c.report);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.report;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected) << c.report;
    }
  }
}

TEST(ProbeDuration, ReadsTheEncodersReport) {
  testing::TempDir dir;
  const auto input = dir.write("in.mkv", "[probe]\nerr Input #0\nerr   Duration: 00:01:00.25, start: 0\nexit 1\n");
  const auto got = probe_duration(testing::fake_encoder(), input);
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(*got, 60.25);
}

TEST(ProbeDuration, MissingEncoderYieldsNothing) {
  testing::TempDir dir;
  EXPECT_FALSE(probe_duration(dir / "no-such-encoder", dir.write("in.mkv", "")));
}

// A probe that never ends (a FIFO, a stalled share) is killed at its deadline.
TEST(ProbeDuration, IsBoundedInTime) {
  testing::TempDir dir;
  const auto input = dir.write("in.mkv", "[probe]\nerr   Duration: 00:00:01.00, x\nhang\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_duration(testing::fake_encoder(), input, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// An encoder that reports without end: only what can still matter is kept,
// and the report is still read to its end.
TEST(ProbeDuration, HugeReportKeepsMemoryBounded) {
  testing::TempDir dir;
  const auto input =
      dir.write("in.mkv", "[probe]\nflood-err 50000000\nerr   Duration: 00:00:02.50, x\nflood-err 50000000\n");
  const long before = testing::peak_memory_kib();
  // Time enough for a slow build on a busy machine: this is about memory.
  const auto got = probe_duration(testing::fake_encoder(), input, std::chrono::minutes(10));
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(*got, 2.5);
  if (testing::kMemoryIsMeasurable) {
    EXPECT_LT(testing::peak_memory_kib() - before, 64 * 1024) << "KiB grown while reading a 100 MB report";
  }
}

}  // namespace
}  // namespace mivora
