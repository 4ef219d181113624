#pragma once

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

// The conversion's 38 arguments (program name not included). Paths are passed
// with the "file:" protocol prefix so that no path text can select another
// protocol of the encoder.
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
