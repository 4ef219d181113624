#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mivora/app_state.h"
#include "mivora/event_sink.h"
#include "mivora/outcome.h"
#include "mivora/preset.h"
#include "mivora/probe.h"

namespace mivora {

// The encoder program's file name on this platform.
#ifdef _WIN32
inline constexpr std::string_view kEncoderName = "ffmpeg.exe";
#else
inline constexpr std::string_view kEncoderName = "ffmpeg";
#endif

// "scale=W:H:force_original_aspect_ratio=decrease,pad=W:H:(ow-iw)/2:(oh-ih)/2"
std::string video_filter(const Preset& preset);

// What the input's report changes in the conversion. For a progressive
// picture of square pixels at a rate the device plays (and for an input the
// report says nothing of) nothing changes: the arguments are the plain list.
struct ConversionChoices {
  // Why a kind of stream is left out ("-vn", "-an"), if it is.
  enum class Left { in, cover_only, unreadable };
  Left picture = Left::in;  // cover_only: the file's only pictures are attached ones (album art)
  Left sound = Left::in;
  std::string filter;       // the video filter
  // "-fps_mode vfr -fpsmax N": frames keep their own times, none is repeated,
  // and none comes closer than 1/N s to the one before.
  std::optional<std::uint32_t> variable_rate_at_most;
};

// The choices for an input, from its report, for a target.
//  - A file whose only pictures are covers converts to sound alone (-vn); a
//    picture stream beside a cover is the one converted.
//  - A kind of stream that the encoder cannot decode while the other kind can
//    be is left out (-vn or -an); with neither readable nothing is left out
//    and the encoder reports why.
//  - Interlaced: "bwdif=mode=send_frame" first, one picture per frame; where
//    the rate the encoder would take is that of the fields ("25 fps, 50 tbr"),
//    "fps=" at the average rate (divided to within the limit) after it.
//  - A rate above the device's limit: a steady one (its average rate is the
//    rate the encoder would take) is thinned evenly with "fps=" to the rate
//    divided by the smallest whole number that brings it within the limit
//    (60 to 30, 59.94 to 29.97, 120 to 30); an unsteady or misstated one keeps
//    its frames' own times with -fps_mode vfr and -fpsmax at the limit.
//  - Pixels that are not square: fitted by the displayed shape instead of the
//    stored size. Any output whose fitted picture would not have exactly
//    square pixels ends with "setsar=1".
ConversionChoices conversion_choices(const MediaReport& input, const Preset& preset);

// The conversion's arguments (program name not included): for plain choices
// the 38 of the plain list. Paths are passed with the "file:" protocol prefix
// so that no path text can select another protocol of the encoder.
std::vector<std::string> encoder_arguments(const Preset& preset, const ConversionChoices& choices,
                                           std::string_view input_path, std::string_view output_path);
std::vector<std::string> encoder_arguments(const Preset& preset, std::string_view input_path,
                                           std::string_view output_path);

// Percent for one progress line, or nullopt when the line sends no event.
// `duration` is the probed length in seconds, if known.
std::optional<double> progress_percent(std::string_view line, std::optional<double> duration);

struct ConvertResult {
  bool succeeded = false;
  bool canceled = false;
  std::string reason;  // for a failed file: why, in a user's words (outcome.h)

  static ConvertResult converted() { return {true, false, {}}; }
  static ConvertResult canceled_run() { return {false, true, {}}; }
  static ConvertResult failed(std::string why) { return {false, false, std::move(why)}; }
  static ConvertResult failed(const FailureFacts& facts) { return failed(failure_reason(facts)); }
};

// Converts one file; blocks until the encoder has ended. The caller clears
// `cancel_requested` when the file's turn begins (before it looks at the
// removals, so no cancel falls between the two). `probed`, when given, is the
// file's probe already under way; otherwise the probe runs here. The encoder
// writes to a partial output beside `output_path` (see partial_output.h) that
// only a successful run whose output holds what the input promised (see
// judge_output) renames over it, after flushing it to the disk. Once the probe
// has run, only a cancel keeps the encoder from starting.
ConvertResult convert_file(const EventSink& emitter, AppState& state, const std::string& encoder_path,
                           const std::string& input_path, const std::string& output_path, const Preset& preset,
                           std::future<MediaReport>* probed = nullptr);

// The log line for a probed length: "    Duration: 754.3s".
std::string duration_line(double seconds);

}  // namespace mivora
