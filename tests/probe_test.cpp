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

// Stream lines as Debian's ffmpeg 5.1 reports real files (from the public
// test media of androidx/media; the interlaced MPEG-2 and DV lines are its
// reports on clips it made itself).
TEST(ParseReport, WhatTheStreamLinesTell) {
  const MediaReport music = parse_report(
      "  Duration: 00:00:02.74, start: 0.000000, bitrate: 596 kb/s\n"
      "  Stream #0:0: Audio: flac, 48000 Hz, stereo, s16\n"
      "  Stream #0:1: Video: png, rgb24(pc), 371x320 [SAR 1:1 DAR 371:320], 90k tbr, 90k tbn (attached pic)\n"
      "      comment         : Cover (front)\n");
  EXPECT_EQ(music.video, 0);
  EXPECT_EQ(music.audio, 1);
  EXPECT_EQ(music.covers, 1);
  EXPECT_FALSE(music.picture);
  EXPECT_EQ(music.kinds, (std::vector<StreamKind>{StreamKind::audio, StreamKind::cover}));

  const MediaReport float_sound = parse_report(
      "Guessed Channel Layout for Input Stream #0.1 : mono\n"
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1080x720 [SAR 1:1 "
      "DAR 3:2], 718 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)\n"
      "  Stream #0:1[0x2](und): Audio: none (fpcm / 0x6D637066), 44100 Hz, mono (default)\n");
  EXPECT_EQ(float_sound.readable_video(), 1);
  EXPECT_EQ(float_sound.readable_audio(), 0);
  EXPECT_EQ(float_sound.unreadable_audio, 1);
  ASSERT_TRUE(float_sound.picture);
  EXPECT_EQ(float_sound.picture->width, 1080);
  EXPECT_EQ(float_sound.picture->height, 720);
  EXPECT_TRUE(float_sound.picture->square_pixels());
  EXPECT_DOUBLE_EQ(float_sound.picture->fps, 29.97);
  EXPECT_DOUBLE_EQ(float_sound.picture->tbr, 29.97);
  EXPECT_FALSE(float_sound.picture->interlaced);

  const MediaReport vvc = parse_report(
      "  Stream #0:0[0x1](und): Video: none (vvc1 / 0x31637676), none(progressive), 320x180, 363 kb/s, SAR 1:1 DAR "
      "16:9, 24 fps, 24 tbr, 12288 tbn (default)\n");
  EXPECT_EQ(vvc.video, 1);
  EXPECT_EQ(vvc.readable_video(), 0);
  EXPECT_FALSE(vvc.picture);

  const struct {
    const char* line;
    int width, height, sar_num, sar_den;
    double fps, tbr;
    bool interlaced;
  } pictures[] = {
      // The container's pixel shape, written last, is the one the encoder uses.
      {"  Stream #0:0[0x1](und): Video: h263 (s263 / 0x33363273), yuv420p(progressive), 176x144 [SAR 12:11 DAR 4:3], "
       "400 kb/s, SAR 1:1 DAR 11:9, 15 fps, 15 tbr, 15360 tbn (default)",
       176, 144, 1, 1, 15, 15, false},
      {"  Stream #0:0(und): Video: h264 (High), yuv420p(progressive), 1080x720 [SAR 1:1 DAR 3:2], 1k fps, 60 tbr, 1k "
       "tbn (default)",
       1080, 720, 1, 1, 1000, 60, false},
      {"  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, bt470bg/unknown/unknown, progressive), 960x540, SAR 1:1 DAR "
       "16:9, 60 fps, 60 tbr, 1k tbn (default)",
       960, 540, 1, 1, 60, 60, false},
      {"  Stream #0:0[0x1](und): Video: h264 (Main) (avc1 / 0x31637661), yuv420p(top first), 720x480 [SAR 8:9 DAR "
       "4:3], 3926 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)",
       720, 480, 8, 9, 29.97, 29.97, true},
      {"  Stream #0:0[0x1e0]: Video: mpeg2video (Main), yuv420p(tv, bottom first), 720x576 [SAR 64:45 DAR 16:9], 25 "
       "fps, 25 tbr, 90k tbn",
       720, 576, 64, 45, 25, 25, true},
      // DV of standard definition is interlaced, though the report names no field order.
      {"  Stream #0:0: Video: dvvideo, yuv411p, 720x480 [SAR 8:9 DAR 4:3], 25000 kb/s, 29.97 fps, 29.97 tbr, 29.97 tbn",
       720, 480, 8, 9, 29.97, 29.97, true},
      {"  Stream #0:0: Video: wmv2 (WMV2 / 0x32564D57), yuv420p, 1x1, SAR 1:1 DAR 1:1, 1k tbr, 1k tbn", 1, 1, 1, 1, 0,
       1000, false},
  };
  for (const auto& c : pictures) {
    const MediaReport r = parse_report(c.line);
    ASSERT_TRUE(r.picture) << c.line;
    const PictureFacts& p = *r.picture;
    EXPECT_EQ(std::tie(p.width, p.height, p.sar_num, p.sar_den), std::tie(c.width, c.height, c.sar_num, c.sar_den))
        << c.line;
    EXPECT_DOUBLE_EQ(p.fps, c.fps) << c.line;
    EXPECT_DOUBLE_EQ(p.tbr, c.tbr) << c.line;
    EXPECT_EQ(p.interlaced, c.interlaced) << c.line;
  }

  // A phone clip held upright: its turn is given under its stream.
  const MediaReport turned = parse_report(
      "  Stream #0:0[0x1](eng): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 1280x720, "
      "SAR 1:1 DAR 16:9, 30 fps, 30 tbr, 90k tbn (default)\n    Side data:\n"
      "      displaymatrix: rotation of -90.00 degrees\n"
      "  Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 96 kb/s (default)\n");
  ASSERT_TRUE(turned.picture);
  EXPECT_EQ(turned.picture->rotation, -90);
}

// A length the report gives but cannot be true: a fragmented MP4 whose header
// claims hours, its bit rate worked out from the file's size 0 kb/s.
TEST(ParseReport, ALengthThatCannotBeTrueIsNone) {
  const MediaReport fragmented = parse_report(
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:sample_fragmented.mp4':\n"
      "  Duration: 39:46:05.64, start: 0.000000, bitrate: 0 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1080x720 [SAR 1:1 DAR "
      "3:2], 0 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)\n");
  EXPECT_FALSE(fragmented.duration);
  EXPECT_TRUE(fragmented.length_doubtful);
  EXPECT_EQ(fragmented.video, 1);

  const MediaReport whole = parse_report("  Duration: 00:00:01.13, start: 0.000000, bitrate: 748 kb/s\n");
  ASSERT_TRUE(whole.duration);
  EXPECT_DOUBLE_EQ(*whole.duration, 1.13);
  EXPECT_FALSE(whole.length_doubtful);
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
