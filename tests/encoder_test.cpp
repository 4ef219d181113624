/*
 * Tests a conversion from the parsing of the encoder's text to the handling of its process. Tables
 * first check how progress lines become percentages and how a stream report becomes an argument
 * list. The later tests run convert_file against a scripted fake encoder: the input file is the
 * script, with one section for the probe and another for the conversion. Events land in a
 * Recorder, and threads that cancel or kill reach the running encoder through the shared AppState.
 * Such a thread mostly waits for a progress event first, which proves that the conversion is under
 * way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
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

// The value of out_time_ms counts microseconds in spite of its name: 5000000 is 5 s, which is 50
// percent of a 10 s file. Results are held within 0 to 100. Without a length a position gives
// nothing, but progress=end gives 100 all the same.
TEST(ProgressPercent, Table) {
  const double none = std::numeric_limits<double>::quiet_NaN();  // marks "no event"
  const struct {
    const char* line;
    // Length of the input in seconds, empty when the probe found none.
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
    // NaN compares unequal even to itself, so the marker has to be recognised with isnan.
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(got) << c.line;
    } else {
      ASSERT_TRUE(got) << c.line;
      EXPECT_DOUBLE_EQ(*got, c.expected) << c.line;
    }
  }
}

// What the input's report changes in the arguments, per target. The stream
// lines are Debian's ffmpeg 5.1 reports on real files (androidx/media's test
// media; the interlaced and DV lines on clips it made itself).
TEST(ConversionChoices, FollowTheReport) {
  const std::string square_30 =
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1080x720 [SAR 1:1 DAR "
      "3:2], 718 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)\n";
  const std::string sound = "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp\n";
  // Scales the picture to fit inside the screen and centres it on black bars. A 1080x720 input
  // becomes 408x272, with (480-408)/2 = 36 pixels of bar on the left and on the right.
  const std::string fit = "scale=480:272:force_original_aspect_ratio=decrease,pad=480:272:(ow-iw)/2:(oh-ih)/2";
  const std::string fit_ps3 = "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2";
  // For pixels that are not square the size follows from the display aspect ratio (dar), not from
  // the stored width and height. DV at 4:3 gives min(480, round(362.67)) = 363 by min(272, 360) =
  // 272; 576i at 16:9 gives 480 by 270. The inner quotes keep the commas of min() from ending the
  // filter, and setsar=1 marks the result as square.
  const std::string by_shape =
      "scale=w='min(480,round(272*dar))':h='min(272,round(480/dar))',pad=480:272:(ow-iw)/2:(oh-ih)/2,setsar=1";
  // Used where the reported rate is 1k, which is too high to be a real frame rate: frames keep
  // their own times, with at most 30 a second, instead of being forced to a fixed fps.
  const std::string vfr = "-fps_mode vfr -fpsmax 30";
  const struct {
    const char* what;
    // The probe's text as the encoder prints it. In the row with two pixel shapes, the one in
    // brackets is the codec's and the later one the container's; 1:1 wins, so the plain fit is
    // used. At 11:9 the width would be 272*11/9 = 332.4, not a whole number, hence the added
    // setsar=1, as for 4:3 (362.67 becomes 363).
    std::string report;
    const char* target;
    std::string filter;      // empty: no video options at all (-vn)
    std::string rate;        // the options between the filter and the codec
    // A kind of stream is dropped when it cannot be decoded, or is just a cover picture, while the
    // other kind remains. With nothing readable both stay false, so that the encoder runs and
    // states the fault itself.
    bool no_video, no_sound;
  } cases[] = {
      {"progressive, square, 29.97: the plain list", square_30 + sound, "PSP", fit, "", false, false},
      {"nothing known", "", "PSP", fit, "", false, false},
      {"a phone clip held upright, 16:9", "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 1280x720, 30 fps, "
       "30 tbr, 90k tbn\n    Side data:\n      displaymatrix: rotation of -90.00 degrees\n", "PSP", fit, "", false,
       false},
      {"4:3 square pixels: fitted 363x272, pixels made exactly square",
       "  Stream #0:0: Video: mpeg4 (Simple Profile), yuv420p, 640x480 [SAR 1:1 DAR 4:3], 25 fps, 25 tbr, 25 tbn\n",
       "PSP", fit + ",setsar=1", "", false, false},
      {"music with a cover",
       "  Stream #0:0: Audio: flac, 48000 Hz, stereo, s16\n  Stream #0:1: Video: png, rgb24(pc), 371x320 [SAR 1:1 DAR "
       "371:320], 90k tbr, 90k tbn (attached pic)\n", "PSP", "", "", true, false},
      {"a video with a cover: its video", square_30 + sound +
       "  Stream #0:2: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 1400x1400 [SAR 1:1 DAR 1:1], "
       "90k tbr, 90k tbn (attached pic)\n", "PSP", fit, "", false, false},
      {"sound the encoder cannot decode", square_30 +
       "  Stream #0:1[0x2](und): Audio: none (fpcm / 0x6D637066), 44100 Hz, mono (default)\n", "PSP", fit, "", false,
       true},
      {"a picture the encoder cannot decode", "  Stream #0:0[0x1](und): Video: none (vvc1 / 0x31637676), "
       "none(progressive), 320x180, 363 kb/s, SAR 1:1 DAR 16:9, 24 fps, 24 tbr, 12288 tbn (default)\n" + sound,
       "PSP", "", "", true, false},
      {"nothing readable: left to the encoder to say", "  Stream #0:0[0x1](und): Video: none (vvc1 / 0x31637676), "
       "none(progressive), 320x180, 363 kb/s, SAR 1:1 DAR 16:9, 24 fps, 24 tbr, 12288 tbn (default)\n", "PSP", fit,
       "", false, false},
      {"60 fps for the PSP: every second frame",
       "  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv, bt470bg/unknown/unknown, progressive), 960x540, SAR 1:1 DAR "
       "16:9, 60 fps, 60 tbr, 1k tbn (default)\n", "PSP", "fps=30," + fit, "", false, false},
      {"59.94 fps for the PSP: 29.97",
       "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 1280x720, SAR 1:1 DAR 16:9, 59.94 fps, 59.94 tbr, "
       "90k tbn\n", "PSP", "fps=30000/1001," + fit, "", false, false},
      {"59.94 fps for the PS3: as it is",
       "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 1280x720, SAR 1:1 DAR 16:9, 59.94 fps, 59.94 tbr, "
       "90k tbn\n", "PS3", fit_ps3, "", false, false},
      {"120 fps for the PS3: every second frame",
       "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 1280x720, SAR 1:1 DAR 16:9, 120 fps, 120 tbr, "
       "90k tbn\n", "PS3", "fps=60," + fit_ps3, "", false, false},
      {"a container's rate far above its frames' (1k fps, 60 tbr)",
       "  Stream #0:0(und): Video: h264 (High), yuv420p(progressive), 1080x720 [SAR 1:1 DAR 3:2], 1k fps, 60 tbr, 1k "
       "tbn (default)\n", "PSP", fit, vfr, false, false},
      {"a rate only the container states (1k tbr)",
       "  Stream #0:0: Video: wmv2 (WMV2 / 0x32564D57), yuv420p, 320x180, SAR 1:1 DAR 16:9, 1k tbr, 1k tbn\n", "PSP",
       fit, vfr, false, false},
      {"DV: 8:9 pixels, interlaced",
       "  Stream #0:0: Video: dvvideo, yuv411p, 720x480 [SAR 8:9 DAR 4:3], 25000 kb/s, 29.97 fps, 29.97 tbr, 29.97 "
       "tbn\n", "PSP", "bwdif=mode=send_frame," + by_shape, "", false, false},
      {"the container's pixel shape wins over the codec's",
       "  Stream #0:0[0x1](und): Video: h263 (s263 / 0x33363273), yuv420p(progressive), 176x144 [SAR 12:11 DAR 4:3], "
       "400 kb/s, SAR 1:1 DAR 11:9, 15 fps, 15 tbr, 15360 tbn (default)\n", "PSP", fit + ",setsar=1", "", false,
       false},
      {"broadcast 576i at 16:9, 50 fields",
       "  Stream #0:0[0x1e0]: Video: mpeg2video (Main), yuv420p(tv, bottom first), 720x576 [SAR 64:45 DAR 16:9], 25 "
       "fps, 50 tbr, 90k tbn\n", "PSP", "bwdif=mode=send_frame,fps=25," + by_shape, "", false, false},
  };
  for (const auto& c : cases) {
    const Preset preset = preset_for_target(c.target);
    // The full path from report text to command line. The whole list is compared, so an extra,
    // missing or moved argument fails the row.
    const auto args = encoder_arguments(preset, conversion_choices(parse_report(c.report), preset), "in", "out");
    // The file: prefix makes the encoder take the rest as a plain path, even if it holds a colon
    // that would otherwise look like a protocol.
    std::vector<std::string> expected = {"-hide_banner", "-nostats", "-loglevel", "error", "-y", "-i", "file:in"};
    if (c.no_video) {
      expected.push_back("-vn");
    } else {
      expected.insert(expected.end(), {"-vf", c.filter});
      // Splits the options at white space into separate arguments: the vfr text gives four, an
      // empty text none.
      std::istringstream rate(c.rate);
      for (std::string word; rate >> word;) expected.push_back(word);
      expected.insert(expected.end(), {"-c:v", "libx264", "-profile:v", preset.profile, "-level", preset.level,
                                       "-pix_fmt", "yuv420p", "-preset", "veryfast", "-crf", std::to_string(preset.crf),
                                       "-maxrate", preset.maxrate, "-bufsize", preset.bufsize});
    }
    if (c.no_sound) {
      expected.push_back("-an");
    } else {
      expected.insert(expected.end(), {"-c:a", "aac", "-b:a", preset.audio_bitrate, "-ar", "44100", "-ac", "2"});
    }
    // The progress lines go to standard output, apart from the errors. The order of this tail also
    // matters to the fake encoder, which knows a conversion by -progress standing third from the
    // end.
    expected.insert(expected.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "file:out"});
    EXPECT_EQ(args, expected) << c.what;
  }
}

// Runs convert_file on a script in place of a video. googletest builds a new fixture for each
// test, so files, events and cancel requests do not pass from one test to the next.
class ConvertFile : public ::testing::Test {
 protected:
  // Stores the script as input.mkv and converts it for the PSP. The call blocks until the
  // conversion is over, which is why tests that cancel or kill do so from a second thread. An
  // empty script makes both runs of the fake encoder end with code 0 and print nothing.
  ConvertResult convert(const std::string& script, const std::string& encoder = testing::fake_encoder()) {
    input = dir.write("input.mkv", script);
    return convert_file(recorder.sink(), state, encoder, input, dir / "out.mp4", preset_for_target("PSP"));
  }
  // Returns the percentages in the order they were reported, and checks that the events name the
  // file last passed to convert(). It therefore suits only tests whose recorder saw that one file.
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
  // Shared with the threads that cancel or kill; encoder_mutex guards current_encoder, which has a
  // value while an encoder can be reached.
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
  // The handle is gone once the run is over, so a late cancel finds no finished process to act on.
  EXPECT_FALSE(state.current_encoder.has_value());
  // The payload is encoded with its keys in order.
  EXPECT_EQ(recorder.named("progress").back().payload, R"({"input_path":)" + nlohmann::json(input).dump() + R"(,"percent":100.0})");
}

// 12 min 34.28 s are 754.28 s. The final position of 754280000 microseconds equals that length, so
// no warning about a shorter output joins the Duration line.
TEST_F(ConvertFile, DurationLineRoundsToOneDecimal) {
  convert("[probe]\nerr   Duration: 00:12:34.28, x\n[convert]\nout frame=18857\nout out_time_us=754280000\nout progress=end\n");
  EXPECT_EQ(recorder.logs(), std::vector<std::string>{"    Duration: 754.3s"});
}

// The script has no probe section, so the probe prints nothing and the length stays unknown; the
// position at 5 s then gives no percentage.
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
  // Each round adds a numbered line, a blank one and one with malformed UTF-8: the byte c3 needs a
  // continuation byte, and 28 is none.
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
  // The one error line is just white space, so nothing is left for a tail and its header is not
  // logged either.
  const auto result = convert("[convert]\nerr   \nexit 2\n");
  EXPECT_FALSE(result.succeeded);
  EXPECT_TRUE(recorder.logs().empty());
}

TEST_F(ConvertFile, MissingEncoderIsAStartError) {
  const auto result = convert("", dir / "no-such-encoder");
  EXPECT_FALSE(result.succeeded);
  EXPECT_FALSE(result.canceled);
  const auto logs = recorder.logs();
  // One line is logged, although the probe uses the same missing program: a probe that cannot
  // start adds no error of its own.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("[ERROR] Failed to start FFmpeg: ", 0), 0u) << logs[0];
  // Code 2 means file not found on Linux and on Windows alike.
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
  // The script hangs after its last progress line, so the run can end only by being killed. A
  // progress=end seen before the cancel does not turn the file into a success.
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
  // Writing this file is the first step of the conversion section, so its absence proves that the
  // section was not played.
  const auto marker = dir / "encoder-started";
  std::thread requester([&] {
    std::this_thread::sleep_for(100ms);  // the probe is still sleeping
    cancel_current(state);
  });
  // The probe sleeps 400 ms and the cancel comes after about 100 ms. If these times are changed,
  // the cancel must still fall well inside the sleep.
  const auto result = convert("[probe]\nsleep 400\n[convert]\nargs-to " + marker + "\nhang\n");
  requester.join();
  EXPECT_TRUE(result.canceled);
  EXPECT_FALSE(fs::exists(marker));
}

// A decoder the report did not show to be missing fails to open: the file
// converts once more without that kind of stream, and says so.
TEST_F(ConvertFile, AStreamWhoseDecoderWillNotOpenIsLeftOut) {
  const std::string picture_and_sound =
      "[probe]\nerr   Duration: 00:00:01.00, start: 0.000000, bitrate: 900 kb/s\n"
      "err   Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1080x720, 25 fps, "
      "25 tbr, 90k tbn\n"
      "err   Stream #0:1[0x2](und): Audio: mpegh_3d_audio (mhm1 / 0x316D686D), 48000 Hz, 0 channels\n";
  // The fake encoder picks its section by the arguments: the first run has no -an and fails on the
  // decoder, the repeat has it and succeeds. The failed attempt leaves no error tail in the log,
  // just the warning.
  const auto result = convert(picture_and_sound + "[convert without -an]\n"
                              "err Decoder (codec mpegh_3d_audio) not found for input stream #0:1\nexit 1\n"
                              "[convert with -an]\nout frame=25\nout out_time_us=1000000\nout progress=end\n");
  EXPECT_TRUE(result.succeeded) << result.reason;
  EXPECT_EQ(recorder.logs(), (std::vector<std::string>{"    Duration: 1.0s",
                                                        "[WARN] The sound could not be read and was left out."}));
  EXPECT_TRUE(fs::exists(dir / "out.mp4"));

  // Only once, and only with the other kind to convert: sound alone fails as it is.
  Recorder alone;
  // Leaving out the sound would leave nothing to convert, so there is no second attempt and no
  // warning, and the encoder's error is logged as for other failures.
  const auto song = dir.write("song.mp4",
                              "[probe]\nerr   Stream #0:0: Audio: mpegh_3d_audio (mhm1 / 0x316D686D), 48000 Hz\n"
                              "[convert]\nerr Decoder (codec mpegh_3d_audio) not found for input stream #0:0\n"
                              "exit 1\n");
  const auto failed =
      convert_file(alone.sink(), state, testing::fake_encoder(), song, dir / "song-out.mp4", preset_for_target("PSP"));
  EXPECT_EQ(failed.reason, "Not a video Mivora can read");
  EXPECT_EQ(alone.logs(), (std::vector<std::string>{"[ERROR] FFmpeg error output (tail):",
                                                     "Decoder (codec mpegh_3d_audio) not found for input stream #0:0"}));
}

// An output judged empty says what was found before the file fails.
TEST_F(ConvertFile, AnEmptyOutputLogsWhatWasFound) {
  // The run exits with 0, and the fake encoder's default output does describe streams. The verdict
  // therefore comes from the reported zero frames and zero time, not from the exit code or the
  // file.
  const auto result = convert(
      "[probe]\nerr   Stream #0:0: Video: wmv2 (WMV2 / 0x32564D57), yuv420p, 1x1, SAR 1:1 DAR 1:1, 1k tbr, 1k tbn\n"
      "[convert]\nout frame=0\nout out_time_us=0\nout progress=end\n");
  EXPECT_EQ(result.reason, "Damaged or incomplete file");
  EXPECT_EQ(recorder.logs(), std::vector<std::string>{"[ERROR] The converted file holds no picture or sound."});
}

// A length the report cannot mean: no Duration line, no percent until the
// end, and no warning that the output is shorter.
TEST_F(ConvertFile, ALengthThatCannotBeTrueIsNotUsed) {
  // The report claims 143165.64 s at 0 kb/s, while the output ends at 1.134 s. Had that length
  // been used, the position at 0.5 s would have given an extra percentage close to 0.
  const auto result = convert(
      "[probe]\nerr   Duration: 39:46:05.64, start: 0.000000, bitrate: 0 kb/s\n"
      "err   Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1080x720 [SAR 1:1 "
      "DAR 3:2], 0 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)\n"
      "[convert]\nout frame=30\nout out_time_us=500000\nout out_time_ms=500000\nout progress=continue\n"
      "out frame=34\nout out_time_us=1134000\nout progress=end\n");
  EXPECT_TRUE(result.succeeded);
  EXPECT_TRUE(recorder.logs().empty()) << ::testing::PrintToString(recorder.logs());
  EXPECT_EQ(percents(), std::vector<double>{100.0});
}

TEST(DurationLine, FixedNotationWhateverTheSize) {
  EXPECT_EQ(duration_line(754.28), "    Duration: 754.3s");
  EXPECT_EQ(duration_line(0), "    Duration: 0.0s");
  // The largest double has 309 digits before the point, so neither an exponent nor a cut-off
  // number may appear.
  for (const double seconds : {1e62, 1e100, std::numeric_limits<double>::max()}) {
    const std::string line = duration_line(seconds);
    ASSERT_EQ(line.rfind("    Duration: ", 0), 0u) << line;
    // The prefix is 14 characters long and the unit s takes one more at the end, so what remains
    // is the number alone.
    const std::string number = line.substr(14, line.size() - 15);
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << line;
    EXPECT_EQ(number.substr(number.size() - 2), ".0") << line;
    // Reading the text back must give the same double, which shows that no digits were lost.
    EXPECT_EQ(std::strtod(number.c_str(), nullptr), seconds) << line;
  }
}

// The encoder writes beside the output: only success replaces an old output;
// failure and cancel leave it byte for byte, and no partial file stays behind.
TEST_F(ConvertFile, OnlySuccessReplacesTheOutput) {
  // The finished output is probed with the same fake encoder, so the text written in the first row
  // is itself a script that reports a video stream. In the second row the output is empty, the
  // probe finds no stream, and the old file stays although the encoder ended with 0.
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
    // A new folder for each row, so that the count of its entries below covers this run alone.
    TempDir out_dir;
    const auto output = out_dir.write("PSP_clip.mp4", "old");
    const auto clip = dir.write("clip.mkv", c.script);
    // The rows share one state, so a request to cancel is cleared before the next run.
    state.cancel_requested = false;
    // The recorder also holds the events of earlier rows. The canceller waits for one more than
    // this count, or it would act before this row's encoder has reported anything.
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
    // Exactly one entry, the output itself: a partial file left beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(out_dir.path()), fs::directory_iterator()), 1) << c.script;
  }
}

// The encoder has closed its output but not yet exited: a cancel waits for it,
// and the file counts as canceled even though it ended with code 0.
TEST_F(ConvertFile, CancelDuringFinalWait) {
  std::thread canceller([&] {
    ASSERT_TRUE(recorder.wait_for("progress"));
    // Gives the encoder time to close its output. The cancel then falls in the 800 ms before it
    // exits, when there are no more lines to read and only the exit is awaited.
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
    // The converting thread sets and clears current_encoder, so it may be used only under this
    // lock.
    std::lock_guard lock(state.encoder_mutex);
    // Kills the process without asking for a cancel, so the run must count as failed and not as
    // canceled.
    state.current_encoder->kill();
  });
  const auto result = convert("[convert]\nout progress=end\nhang\n");
  killer.join();
  EXPECT_FALSE(result.succeeded);
  EXPECT_FALSE(result.canceled);
}


TEST_F(ConvertFile, HugeErrorOutputKeepsMemoryBounded) {
  // A peak does not go down again, so only its growth from here on tells something about this run.
  const long before = testing::peak_memory_kib();
  const auto result = convert("[convert]\nflood-err 100000000\nerr last words\nexit 1\n");
  EXPECT_FALSE(result.succeeded);
  const auto logs = recorder.logs();
  // The header and the twelve lines of the tail; the flood before them has been discarded.
  ASSERT_EQ(logs.size(), 13u);
  EXPECT_EQ(logs.back(), "last words");
  if (testing::kMemoryIsMeasurable) {
    // The limit is 20 MiB. Keeping the whole error output would take about 95 MiB, so this holds
    // only if old lines are dropped while reading.
    EXPECT_LT(testing::peak_memory_kib() - before, 20 * 1024) << "KiB grown while reading 100 MB of errors";
  }
}

}  // namespace
}  // namespace mivora
