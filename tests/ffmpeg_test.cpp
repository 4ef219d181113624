// Conversions with the real encoder, judged by ffprobe.
#include <gtest/gtest.h>
#include <algorithm>

#include "batch_internal.h"
#include "mivora/encoder.h"
#include "media.h"
#include "support.h"

namespace mivora {
namespace {

namespace fs = std::filesystem;
using testing::Recorder;
using testing::TempDir;

class RealEncoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clip_dir_ = new TempDir;
    clip_ = *clip_dir_ / "clip.mkv";
    testing::make_clip(clip_);
  }
  static void TearDownTestSuite() {
    delete clip_dir_;
    clip_dir_ = nullptr;
  }
  // A file the encoder makes from `how`, named `name` in this test's folder.
  std::string make(const std::string& name, const std::vector<std::string>& how) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), how.begin(), how.end());
    args.push_back(dir / name);
    const auto r = testing::run_program(testing::real_encoder(), args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir / name;
  }
  // Converts `input` for the PSP into PSP_<stem>.mp4 beside it, which must succeed.
  void convert_for_psp(const std::string& input) {
    Recorder recorder;
    AppState state;
    const auto output = dir / ("PSP_" + fs::path(input).stem().string() + ".mp4");
    const auto result =
        convert_file(recorder.sink(), state, testing::real_encoder(), input, output, preset_for_target("PSP"));
    ASSERT_TRUE(result.succeeded) << input << ::testing::PrintToString(recorder.logs());
  }
  static inline TempDir* clip_dir_ = nullptr;
  static inline std::string clip_;
  TempDir dir;
};

TEST_F(RealEncoder, ConvertsForEachTarget) {
  const struct {
    const char* target;
    int width, height;
    const char* profile;
    int level;
  } cases[] = {
      {"PSP", 480, 272, "Constrained Baseline", 30},
      {"PS Vita", 960, 544, "Main", 40},
      {"PS3", 1280, 720, "High", 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Preset preset = preset_for_target(c.target);
    const auto output = output_path_for(dir.path().string(), clip_, preset.file_prefix);
    dir.write(fs::path(output).filename().string(), "an old file that must be replaced");
    Recorder recorder;
    AppState state;
    const auto result = convert_file(recorder.sink(), state, testing::real_encoder(), clip_, output, preset);
    ASSERT_TRUE(result.succeeded) << ::testing::PrintToString(recorder.logs());
    EXPECT_EQ(recorder.logs(), std::vector<std::string>{"    Duration: 2.5s"});

    std::vector<double> percents;
    for (const auto& e : recorder.named("progress")) percents.push_back(e.json()["percent"].get<double>());
    ASSERT_GE(percents.size(), 2u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100.0);

    const auto boxes = testing::mp4_boxes(output);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat) << "the index comes first, for playback while loading";

    if (!testing::kCanProbe) {
      testing::keep_for_judge(output);
      continue;
    }
    const auto streams = testing::probe_streams(output);
    ASSERT_TRUE(streams.is_array()) << output;
    ASSERT_EQ(streams.size(), 2u);
    const auto& video = streams[0]["codec_type"] == "video" ? streams[0] : streams[1];
    const auto& audio = streams[0]["codec_type"] == "video" ? streams[1] : streams[0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], c.width);
    EXPECT_EQ(video["height"], c.height);
    EXPECT_EQ(video["profile"], c.profile);
    EXPECT_EQ(video["level"], c.level);
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], 2);
  }
}

// Plain clips the encoder makes itself: a steady 60 frames a second, and
// pixels of DV's 8:9 (720x480 shown at 4:3), interlaced. For the PSP the
// first keeps every second frame; the second is deinterlaced and shown at
// 363x272 in the frame, with square pixels.
#ifndef _WIN32
TEST_F(RealEncoder, RateAndShapeForTheDevice) {
  const auto fast = make("fast.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=60:duration=2", "-c:v",
                                      "libx264", "-preset", "ultrafast"});
  const auto dv = make("dv.mkv", {"-f", "lavfi", "-i", "color=white:size=720x480:rate=30000/1001:duration=1", "-vf",
                                  "setsar=8/9", "-c:v", "libx264", "-preset", "ultrafast", "-flags", "+ilme+ildct",
                                  "-x264opts", "tff=1"});
  const auto facts = [](const std::string& path) {
    const auto r = testing::run_program("ffprobe", {"-v", "error", "-select_streams", "v", "-count_frames",
                                                    "-show_entries", "stream=nb_read_frames,avg_frame_rate,"
                                                    "sample_aspect_ratio,width,height", "-of", "json", path});
    return nlohmann::json::parse(r.out)["streams"].at(0);
  };
  for (const auto& input : {fast, dv}) ASSERT_NO_FATAL_FAILURE(convert_for_psp(input));
  const auto fast_out = facts(dir / "PSP_fast.mp4");
  EXPECT_EQ(fast_out["avg_frame_rate"], "30/1");
  EXPECT_EQ(fast_out["nb_read_frames"], "60");
  EXPECT_EQ(fast_out["sample_aspect_ratio"], "1:1");

  const auto dv_out = facts(dir / "PSP_dv.mp4");
  EXPECT_EQ(dv_out["avg_frame_rate"], "30000/1001");
  EXPECT_EQ(dv_out["sample_aspect_ratio"], "1:1");
  EXPECT_EQ(std::make_pair(dv_out["width"], dv_out["height"]), std::make_pair(nlohmann::json(480), nlohmann::json(272)));
  // The white picture's width inside the black frame.
  const auto crop = testing::run_program(testing::real_encoder(), {"-hide_banner", "-i", dir / "PSP_dv.mp4", "-vf",
                                                                   "cropdetect=limit=20:round=2:reset=0", "-f", "null",
                                                                   "-"});
  const auto at = crop.err.rfind("crop=");
  ASSERT_NE(at, std::string::npos) << crop.err;
  // Compression blurs its edges by a pixel or two; stretched by its stored
  // size it would be 408 wide, by 8:9 pixels left as they are 480.
  const int width = std::stoi(crop.err.substr(at + 5));
  EXPECT_NEAR(width, 363, 3) << crop.err.substr(at, 30);
}

// A cover is never the picture: music with one becomes its sound, and a clip
// carrying a cover larger than its own picture keeps its moving picture.
TEST_F(RealEncoder, CoversAreNeverThePicture) {
  const auto cover = make("cover.png", {"-f", "lavfi", "-i", "color=red:size=1280x720", "-frames:v", "1"});
  const auto tune = make("tune.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-i", cover, "-map", "0",
                                      "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v",
                                      "attached_pic"});
  const auto clip = make("thumbnailed.mp4",
                         {"-i", clip_, "-i", cover, "-map", "0:v", "-map", "0:a", "-map", "1", "-c:v:0", "libx264",
                          "-preset", "ultrafast", "-c:a", "aac", "-c:v:1", "png", "-disposition:v:1", "attached_pic"});
  for (const auto& input : {tune, clip}) ASSERT_NO_FATAL_FAILURE(convert_for_psp(input));
  const auto kinds = [](const nlohmann::json& streams) {
    std::vector<std::string> found;
    for (const auto& s : streams) {
      found.push_back(s["codec_type"].get<std::string>() + ":" + s["codec_name"].get<std::string>());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(kinds(testing::probe_streams(dir / "PSP_tune.mp4")), (std::vector<std::string>{"audio:aac"}));
  EXPECT_EQ(kinds(testing::probe_streams(dir / "PSP_thumbnailed.mp4")),
            (std::vector<std::string>{"audio:aac", "video:h264"}));
  // The clip's 2.5 s of moving picture, not the red cover: as many frames
  // (give or take the last one), and a frame in the middle is not red.
  const auto frames = [](const std::string& path) {
    const auto r = testing::run_program("ffprobe", {"-v", "error", "-select_streams", "v", "-count_frames",
                                                    "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
    return std::stoi(r.out);
  };
  EXPECT_NEAR(frames(dir / "PSP_thumbnailed.mp4"), frames(clip_), 1);
  const auto stats = testing::run_program(testing::real_encoder(),
                                          {"-v", "error", "-i", dir / "PSP_thumbnailed.mp4", "-vf",
                                           "select=eq(n\\,30),signalstats,metadata=print:key=lavfi.signalstats.VAVG:"
                                           "file=-", "-frames:v", "1", "-f", "null", "-"});
  const auto at = stats.out.find("VAVG=");
  ASSERT_NE(at, std::string::npos) << stats.out << stats.err;
  EXPECT_LT(std::stod(stats.out.substr(at + 5)), 200) << "red is about 240";
}
#endif

TEST_F(RealEncoder, NonVideoInputFailsWithTheErrorTail) {
  const auto input = dir.write("notes.mkv", "this is not a video\n");
  Recorder recorder;
  AppState state;
  const auto result =
      convert_file(recorder.sink(), state, testing::real_encoder(), input, dir / "out.mp4", preset_for_target("PSP"));
  EXPECT_FALSE(result.succeeded);
  EXPECT_FALSE(result.canceled);
  const auto logs = recorder.logs();
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[0], "[ERROR] FFmpeg error output (tail):");
  EXPECT_NE(logs.back().find("Invalid data found"), std::string::npos) << logs.back();
  EXPECT_TRUE(recorder.named("progress").empty());
}

// Names that look like encoder protocols stay plain files: an input called
// "concat:..." and an output folder called "pipe:" (names that Windows does
// not allow).
#ifndef _WIN32
TEST_F(RealEncoder, ProtocolLookingNamesArePlainFiles) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  fs::copy_file(clip_, "concat:clip.mkv");
  Recorder recorder;
  detail::run_batch_with_encoder(
      BatchJob{{"concat:clip.mkv"}, "pipe:", preset_for_target("PSP"), std::make_shared<AppState>(), recorder.sink()},
      testing::real_encoder());
  fs::current_path(previous);
  const auto done = recorder.named("file_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].json()["status"], "success") << ::testing::PrintToString(recorder.logs());
  EXPECT_EQ(done[0].json()["output_path"], "pipe:/PSP_concat_clip.mp4");
  EXPECT_TRUE(testing::probe_streams((dir.path() / "pipe:/PSP_concat_clip.mp4").string()).is_array());
}
#endif

}  // namespace
}  // namespace mivora
