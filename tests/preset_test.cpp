/*
 * Checks the settings chosen for a target name and the encoder command line built from them. A
 * name goes through preset_for_target, and the resulting preset goes with an input and an output
 * path into encoder_arguments. The first two tests look at the preset alone, the others at the
 * finished argument list. The tests share no state and start no encoder.
 */
#include <gtest/gtest.h>

#include "mivora/encoder.h"
#include "mivora/preset.h"

namespace mivora {
namespace {

// Matching is exact in case and blanks: "PS3" gives "PS3_", but "ps3" and " PS3" fall back to
// "PSP_", as does an empty name.
TEST(Preset, TargetNamesMapExactly) {
  const struct {
    const char* name;
    const char* prefix;
  } cases[] = {
      {"PSP", "PSP_"},     {"PS Vita", "VITA_"}, {"PS3", "PS3_"},     {"", "PSP_"},
      {"Xbox", "PSP_"},    {"PS VITA", "PSP_"},  {"ps vita", "PSP_"}, {"PS Vita ", "PSP_"},
      {"PSVita", "PSP_"},  {"ps3", "PSP_"},      {" PS3", "PSP_"},
  };
  // The quotes around the name make a stray blank, as in "PS Vita ", visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(preset_for_target(c.name).file_prefix, c.prefix) << '"' << c.name << '"';
}

TEST(Preset, SettingsPerTarget) {
  const struct {
    const char* target;
    // Filled by position, so reordering the fields of Preset means reordering these rows too.
    Preset expected;
  } cases[] = {
      {"PSP", {"PSP_", "baseline", "3.0", "600k", "1200k", "96k", 480, 272, 26}},
      {"PS Vita", {"VITA_", "main", "4.0", "1500k", "3000k", "128k", 960, 544, 24}},
      {"PS3", {"PS3_", "high", "4.1", "3500k", "7000k", "160k", 1280, 720, 23}},
  };
  for (const auto& c : cases) {
    // Kept in a named variable because std::tie binds only to lvalues.
    const Preset p = preset_for_target(c.target);
    EXPECT_EQ(std::tie(p.file_prefix, p.profile, p.level, p.maxrate, p.bufsize, p.audio_bitrate),
              std::tie(c.expected.file_prefix, c.expected.profile, c.expected.level, c.expected.maxrate,
                       c.expected.bufsize, c.expected.audio_bitrate))
        << c.target;
    EXPECT_EQ(std::tie(p.width, p.height, p.crf), std::tie(c.expected.width, c.expected.height, c.expected.crf))
        << c.target;
  }
}

TEST(EncoderArguments, FullListPerTarget) {
  // Reads variable[0] to variable[6] unchecked, so each row must pass seven strings in this order.
  const auto common = [](const std::vector<std::string>& variable) {
    // variable: filter, profile, level, crf, maxrate, bufsize, audio bitrate
    return std::vector<std::string>{
        "-hide_banner", "-nostats", "-loglevel", "error", "-y", "-i", "file:/in/clip one.mkv",
        "-vf", variable[0], "-c:v", "libx264", "-profile:v", variable[1], "-level", variable[2],
        "-pix_fmt", "yuv420p", "-preset", "veryfast", "-crf", variable[3], "-maxrate", variable[4],
        "-bufsize", variable[5], "-c:a", "aac", "-b:a", variable[6], "-ar", "44100", "-ac", "2",
        "-movflags", "+faststart", "-progress", "pipe:1", "file:/out/PSP_clip one.mp4"};
  };
  const struct {
    const char* target;
    std::vector<std::string> expected;
  } cases[] = {
      {"PSP", common({"scale=480:272:force_original_aspect_ratio=decrease,pad=480:272:(ow-iw)/2:(oh-ih)/2",
                      "baseline", "3.0", "26", "600k", "1200k", "96k"})},
      {"PS Vita", common({"scale=960:544:force_original_aspect_ratio=decrease,pad=960:544:(ow-iw)/2:(oh-ih)/2",
                          "main", "4.0", "24", "1500k", "3000k", "128k"})},
      {"PS3", common({"scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2",
                      "high", "4.1", "23", "3500k", "7000k", "160k"})},
  };
  for (const auto& c : cases) {
    const auto args = encoder_arguments(preset_for_target(c.target), "/in/clip one.mkv", "/out/PSP_clip one.mp4");
    EXPECT_EQ(args.size(), 38u);
    // Compares order as well as content, since each option's value must directly follow it.
    EXPECT_EQ(args, c.expected) << c.target;
  }
}

// Paths always reach the encoder as plain files, whatever protocol name they
// happen to start with.
TEST(EncoderArguments, PathsCannotSelectAnotherProtocol) {
  const auto args = encoder_arguments(preset_for_target("PSP"), "concat:a.mp4|b.mp4", "pipe:");
  // Index 6 follows "-i" and 37 is the last of 38 arguments; an option added before either shifts
  // it.
  EXPECT_EQ(args[6], "file:concat:a.mp4|b.mp4");
  EXPECT_EQ(args[37], "file:pipe:");
}

}  // namespace
}  // namespace mivora
