// How a conversion's end is judged and explained. The error tails below are
// what Debian's ffmpeg 5.1 wrote, at the engine's log level, for made files:
// each is the real text, only the temporary folder's name shortened.
#include <gtest/gtest.h>

#include <cerrno>

#include "mivora/outcome.h"
#include "mivora/probe.h"

namespace mivora {
namespace {

MediaReport report_of(std::string_view probe_text) {
  MediaReport report = parse_report(probe_text);
  report.complete = true;
  return report;
}

TEST(FailureReason, FromTheEncodersOwnWords) {
  // The probe of a file whose format the encoder only guessed.
  const MediaReport guessed = report_of(
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55ca] Format mov,mp4,m4a,3gp,3g2,mj2 detected only with low score of 1, "
      "misdetection possible!\n[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55ca] moov atom not found\n"
      "file:text.mp4: Invalid data found when processing input\n");
  const MediaReport unreadable_probe = report_of("file:trunc.mp4: Invalid data found when processing input\n");
  const MediaReport subtitles_only = report_of("  Duration: 00:00:01.00, bitrate: 9 kb/s\n  Stream #0:0: Subtitle: ass\n");
  const MediaReport cut_mts = report_of(
      "[mpegts @ 0x55ce] Format mpegts detected only with low score of 2, misdetection possible!\n"
      "[mpegts @ 0x55ce] Packet corrupt (stream = 1, dts = 47042).\n"
      "  Duration: 00:00:00.12, start: 0.522689, bitrate: 89 kb/s\n"
      "  Stream #0:0[0x1011]: Video: h264 (High) (HDMV / 0x564D4448), yuv420p, 1920x1080 [SAR 1:1 DAR 16:9], 25 tbr, "
      "90k tbn\n  Stream #0:1[0x1100]: Audio: ac3 (AC-3 / 0x332D4341), stereo, fltp\n");
  const MediaReport vvc = report_of(
      "  Stream #0:0[0x1](und): Video: none (vvc1 / 0x31637676), none(progressive), 320x180, 363 kb/s, SAR 1:1 DAR "
      "16:9, 24 fps, 24 tbr, 12288 tbn (default)\n");
  const MediaReport film = report_of(
      "  Stream #0:0: Video: vp9 (Profile 0), yuv420p(tv), 320x240, SAR 1:1 DAR 4:3, 25 fps, 25 tbr, 1k tbn\n");
  const struct {
    const char* fixture;
    const char* tail;
    const MediaReport* input;
    const char* expected;
  } cases[] = {
      {"a text file named .mp4",
       "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x556f] moov atom not found\nfile:text.mp4: Invalid data found when processing input",
       &guessed, "Not a video Mivora can read"},
      {"an empty file named .mp4",
       "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x559e] moov atom not found\nfile:zero.mp4: Invalid data found when processing input",
       &guessed, "Not a video Mivora can read"},
      {"random bytes named .avi", "file:random.avi: Invalid data found when processing input", &guessed,
       "Not a video Mivora can read"},
      {"random bytes, unprobed", "file:random.avi: Invalid data found when processing input", nullptr,
       "Not a video Mivora can read"},
      {"a text file named .mkv",
       "Truncating packet of size 13344 to 8\n[matroska,webm @ 0x5649] EBML header parsing failed\n"
       "file:text.mkv: Invalid data found when processing input",
       &guessed, "Not a video Mivora can read"},
      {"an MP4 cut before its index",
       "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x556c] moov atom not found\nfile:trunc.mp4: Invalid data found when processing input",
       &unreadable_probe, "Damaged or incomplete file"},
      {"a Matroska file cut in its header",
       "[matroska,webm @ 0x55bb] File ended prematurely at pos. 500 (0x1f4)\n[matroska,webm @ 0x55bb] Duplicate "
       "element\nfile:head500.mkv: Input/output error",
       nullptr, "Damaged or incomplete file"},
      {"subtitles only", "Output file #0 does not contain any stream", &subtitles_only, "No picture or sound"},
      {"a stream without frames (newer encoders)",
       "[vist#0:0/gif @ 0x6a] Cannot determine format of input stream 0:0 after EOF\n"
       "Error marking filters as finished",
       nullptr, "No picture or sound"},
      {"a full disk",
       "av_interleaved_write_frame(): No space left on device\n    Last message repeated 19 times\n"
       "Error writing trailer of file:/tmp/small/.mivora-00000000.part.mp4: No space left on device\n"
       "Error closing file file:/tmp/small/.mivora-00000000.part.mp4: No space left on device",
       nullptr, "Disk full"},
      {"a folder made read-only", "file:/tmp/ro/.mivora-00000001.part.mp4: Read-only file system", nullptr,
       "Output folder not writable"},
      {"a folder taken away", "file:/tmp/gone/.mivora-0a0b0c0d.part.mp4: No such file or directory", nullptr,
       "Output folder not writable"},
      // Real runs on files the encoder has no decoder for, or cannot decode all of.
      {"H.266/VVC", "Decoder (codec none) not found for input stream #0:0", &vvc, "Not a video Mivora can read"},
      {"MPEG-H sound", "Decoder (codec mpegh_3d_audio) not found for input stream #0:0", nullptr,
       "Not a video Mivora can read"},
      {"xHE-AAC sound", "Error while opening decoder for input stream #0:0 : Function not implemented", nullptr,
       "Not a video Mivora can read"},
      {"a feature the decoder lacks", "[aac @ 0x55d1] Audio object type 42 is not implemented.", nullptr,
       "Not a video Mivora can read"},
      // An 8 kB cut of a camcorder's MTS: its format only guessed, its picture listed.
      {"a camcorder's stream cut short",
       "[h264 @ 0x55e1] error while decoding MB 13 0, bytestream -5\n[ac3 @ 0x55e2] incomplete frame\n"
       "[ac3 @ 0x55e3] Sample rate 0 invalid\nError while processing the decoded data for stream #0:1",
       &cut_mts, "Damaged or incomplete file"},
      // Damage wins over a stream that yields no frame.
      {"a damaged VP9 stream",
       "[vp9 @ 0x55b97ad468c0] Invalid frame marker\n"
       "[vp9_superframe_split @ 0x55b97ad48c40] Invalid frame size in a superframe: 12336\n"
       "Error while decoding stream #0:0: Invalid argument\n"
       "Error while decoding stream #0:0: Invalid data found when processing input\n"
       "Cannot determine format of input stream 0:0 after EOF\nError marking filters as finished",
       &film, "Damaged or incomplete file"},
      // An input that shows a picture is never one of no picture or sound.
      {"no stream written, from an input with a picture", "Output file #0 does not contain any stream", &film,
       "Damaged or incomplete file"},
      {"something else", "Conversion failed!", nullptr, "Encoder failed (exit 1)"},
      {"nothing said", "", nullptr, "Encoder failed (exit 1)"},
  };
  for (const auto& c : cases) {
    FailureFacts facts;
    facts.exit_code = 1;
    facts.error_tail = c.tail;
    facts.input = c.input;
    EXPECT_EQ(failure_reason(facts), c.expected) << c.fixture;
  }

  // The input gone by the time the encoder looked for it.
  FailureFacts gone;
  gone.exit_code = 1;
  gone.error_tail = "file:/tmp/clip.mkv: No such file or directory";
  gone.input_exists = false;
  EXPECT_EQ(failure_reason(gone), "File missing");

  // A folder given as a file ("Is a directory" here, "Permission denied" on Windows).
  FailureFacts folder;
  folder.exit_code = 1;
  folder.error_tail = "file:/home/u/Videos/series: Is a directory";
  folder.input_is_folder = true;
  EXPECT_EQ(failure_reason(folder), "Not a video Mivora can read");
}

TEST(FailureReason, FromTheSystemsErrors) {
#ifdef _WIN32
  // ERROR_DISK_FULL, ERROR_WRITE_PROTECT, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND
  const std::error_code no_space(112, std::system_category());
  const std::error_code read_only(19, std::system_category());
  const std::error_code denied(5, std::system_category());
  const std::error_code gone(3, std::system_category());
#else
  const std::error_code no_space(ENOSPC, std::system_category());
  const std::error_code read_only(EROFS, std::system_category());
  const std::error_code denied(EACCES, std::system_category());
  const std::error_code gone(ENOENT, std::system_category());
#endif
  using Stage = FailureFacts::Stage;
  EXPECT_EQ(failure_reason(FailureFacts::os(Stage::start, gone)), "Encoder not found");
  EXPECT_EQ(failure_reason(FailureFacts::os(Stage::start, denied)), "Encoder not found");
  EXPECT_EQ(failure_reason(FailureFacts::os(Stage::reserve, read_only)), "Output folder not writable");
  EXPECT_EQ(failure_reason(FailureFacts::os(Stage::reserve, denied)), "Output folder not writable");
  EXPECT_EQ(failure_reason(FailureFacts::os(Stage::reserve, gone)), "Output folder not writable");
  EXPECT_EQ(failure_reason(FailureFacts::os(Stage::reserve, no_space)), "Disk full");
  EXPECT_EQ(failure_reason(FailureFacts::os(Stage::commit, no_space)), "Disk full");
  EXPECT_EQ(failure_reason(FailureFacts::os(Stage::commit, denied)), "Output folder not writable");
}

TEST(ProgressTotals, LastValuesOfTheReport) {
  WrittenTotals totals;
  for (const char* line : {"frame=0", "out_time_us=N/A", "out_time_ms=N/A", "progress=continue", "frame=25",
                           "out_time_us=-40000", "frame=77", "out_time_us=3065215", "out_time_ms=3065215",
                           "out_time=00:00:03.065215", "progress=end"}) {
    note_progress_line(line, totals);
  }
  ASSERT_TRUE(totals.frames && totals.seconds);
  EXPECT_TRUE(totals.ended);
  EXPECT_EQ(*totals.frames, 77);
  EXPECT_DOUBLE_EQ(*totals.seconds, 3.065215);

  WrittenTotals old_style;  // an encoder that only names the length in "out_time_ms="
  note_progress_line("out_time_ms=2500000", old_style);
  ASSERT_TRUE(old_style.seconds);
  EXPECT_DOUBLE_EQ(*old_style.seconds, 2.5);
  EXPECT_FALSE(old_style.frames);
  EXPECT_FALSE(old_style.ended);
}

TEST(JudgeOutput, Table) {
  const MediaReport film = report_of(
      "  Duration: 00:00:10.02, start: 0.000000, bitrate: 239 kb/s\n"
      "  Stream #0:0(eng): Video: h264 (High), yuv420p(progressive), 320x240, 25 fps (default)\n"
      "  Stream #0:1(eng): Audio: aac (LC), 44100 Hz, mono, fltp (default)\n");
  const MediaReport song = report_of("  Duration: 00:03:00.00\n  Stream #0:0: Audio: aac (LC), 44100 Hz, mono\n");
  const MediaReport unknown;  // no usable probe
  const MediaReport cover_only = report_of(
      "  Stream #0:0: Video: png, rgb24(pc), 371x320 [SAR 1:1 DAR 371:320], 90k tbr, 90k tbn (attached pic)\n");
  const MediaReport header_both = report_of(
      "  Duration: 00:00:10.00\n  Stream #0:0[0x1](und): Video: h264\n  Stream #0:1[0x2](und): Audio: aac\n");
  const MediaReport header_sound = report_of("  Duration: 00:00:10.00\n  Stream #0:0[0x1](und): Audio: aac\n");
  const MediaReport header_empty = report_of("");
  const MediaReport header_short = report_of("  Duration: 00:00:03.00\n  Stream #0:0: Video: h264\n");
  using Kind = OutputVerdict::Kind;
  const auto totals = [](std::optional<long long> frames, std::optional<double> seconds, bool ended = true) {
    WrittenTotals t;
    t.frames = frames;
    t.seconds = seconds;
    t.ended = ended;
    return t;
  };
  const struct {
    const char* what;
    const MediaReport& input;
    WrittenTotals written;
    const MediaReport* header;
    Kind kind;
    const char* reason;
    std::optional<double> shorter_by;
  } cases[] = {
      {"a whole film", film, totals(250, 10.0), nullptr, Kind::keep, "", std::nullopt},
      {"a film within 2 s", film, totals(230, 8.1), nullptr, Kind::keep, "", std::nullopt},
      {"a film cut short", film, totals(77, 3.065), nullptr, Kind::keep, "", 10.02 - 3.065},
      {"one picture of no length", film, totals(1, 0.000098), nullptr, Kind::keep, "", 10.02 - 0.000098},
      // Nothing came of an input that lists a picture: never "No picture or sound".
      {"no stream written", film, totals(0, 0.0), nullptr, Kind::reject, "Damaged or incomplete file", std::nullopt},
      {"no stream written, from a song", song, totals(0, 0.0), nullptr, Kind::reject, "No picture or sound",
       std::nullopt},
      {"no stream written, from a cover alone", cover_only, totals(0, 0.0), nullptr, Kind::reject,
       "No picture or sound", std::nullopt},
      {"sound without the picture", film, totals(0, 10.0), nullptr, Kind::reject, "Damaged or incomplete file",
       std::nullopt},
      {"a song", song, totals(0, 180.0), nullptr, Kind::keep, "", std::nullopt},
      {"an unknown input with no stream written", unknown, totals(0, 0.0), nullptr, Kind::reject,
       "No picture or sound", std::nullopt},
      {"no progress report", film, totals(std::nullopt, std::nullopt), nullptr, Kind::read_header, "", std::nullopt},
      {"only frames reported", film, totals(250, std::nullopt), nullptr, Kind::read_header, "", std::nullopt},
      // Exit 0 from an encoder stopped from outside (a killed program under Wine).
      {"a report that never ended", film, totals(12, 0.0, false), nullptr, Kind::read_header, "", std::nullopt},
      {"header: nothing, after a report that never ended", film, totals(12, 0.0, false), &header_empty,
       Kind::reject, "Encoder failed (exit 0)", std::nullopt},
      {"header: both, after a report that never ended", film, totals(250, 10.0, false), &header_both, Kind::keep, "",
       std::nullopt},
      {"header: both", film, totals(std::nullopt, std::nullopt), &header_both, Kind::keep, "", std::nullopt},
      {"header: no stream", film, totals(std::nullopt, std::nullopt), &header_empty, Kind::reject,
       "Damaged or incomplete file", std::nullopt},
      {"header: no stream, from an unknown input", unknown, totals(std::nullopt, std::nullopt), &header_empty,
       Kind::reject, "No picture or sound", std::nullopt},
      {"header: sound only", film, totals(std::nullopt, std::nullopt), &header_sound, Kind::reject,
       "Damaged or incomplete file", std::nullopt},
      {"header: sound only, from a song", song, totals(std::nullopt, std::nullopt), &header_sound, Kind::keep, "",
       170.0},
      {"header: short", film, totals(250, std::nullopt), &header_short, Kind::keep, "", 10.02 - 3.0},
  };
  for (const auto& c : cases) {
    const OutputVerdict verdict = judge_output(c.input, c.written, c.header);
    EXPECT_EQ(verdict.kind, c.kind) << c.what;
    EXPECT_EQ(verdict.reason, c.reason) << c.what;
    ASSERT_EQ(verdict.shorter_by.has_value(), c.shorter_by.has_value()) << c.what;
    if (c.shorter_by) {
      EXPECT_NEAR(*verdict.shorter_by, *c.shorter_by, 1e-9) << c.what;
    }
  }
  // Every rejection says what was found, for the log.
  EXPECT_EQ(judge_output(film, totals(0, 0.0), nullptr).finding, "The converted file holds no picture or sound.");
  EXPECT_EQ(judge_output(film, totals(0, 10.0), nullptr).finding,
            "The converted file holds no picture, though the original has one.");
  EXPECT_EQ(judge_output(film, totals(12, 0.0, false), &header_empty).finding,
            "The encoder stopped before its end and left no readable file.");
  EXPECT_EQ(shorter_output_line(6.955),
            "[WARN] The converted file is 7.0 s shorter than the original (the original may be damaged or incomplete).");
}

TEST(ParseReport, StreamKinds) {
  const MediaReport r = parse_report(
      "Input #0, mpegts, from 'file:a.ts':\n  Duration: 00:00:05.00, start: 1.4, bitrate: 1 kb/s\n"
      "  Program 1\n    Stream #0:0[0x100]: Video: h264 (High) ([27][0][0][0] / 0x001B), yuv420p\n"
      "    Stream #0:1[0x101](eng): Audio: mp2 ([3][0][0][0] / 0x0003), 48000 Hz\n"
      "  Stream #0:2: Subtitle: dvb_subtitle\n  Stream #0:3: Data: bin_data\n"
      "  Stream #0:4: Video: png, rgb24(pc), 600x600, 90k tbr (attached pic)\n"
      "    Metadata:\n      title: Stream #0:9: Audio: a title, not a stream\n");
  EXPECT_EQ(r.video, 1);  // the attached picture is a cover, not video
  EXPECT_EQ(r.covers, 1);
  EXPECT_EQ(r.audio, 1);
  EXPECT_EQ(r.other, 2);
  EXPECT_EQ(r.kinds, (std::vector<StreamKind>{StreamKind::video, StreamKind::audio, StreamKind::other,
                                               StreamKind::other, StreamKind::cover}));
  EXPECT_FALSE(r.format_guessed);
  ASSERT_TRUE(r.duration);
  EXPECT_DOUBLE_EQ(*r.duration, 5.0);
}

}  // namespace
}  // namespace mivora
