#pragma once
// How a conversion ended, decided from what the engine saw: whether what the
// encoder wrote is worth keeping, and, for a file that failed, why, in words a
// user can act on.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mivora/probe.h"

namespace mivora {

// The reasons a failed file carries in its file_done event. Every failure gets
// exactly one of these, or encoder_failed_reason's.
namespace reason {
inline constexpr std::string_view kUnreadable = "Not a video Mivora can read";
inline constexpr std::string_view kDamaged = "Damaged or incomplete file";
inline constexpr std::string_view kNoPictureOrSound = "No picture or sound";
inline constexpr std::string_view kFileMissing = "File missing";
inline constexpr std::string_view kFolderNotWritable = "Output folder not writable";
inline constexpr std::string_view kDiskFull = "Disk full";
inline constexpr std::string_view kEncoderNotFound = "Encoder not found";
}  // namespace reason

// "Encoder failed (exit 3)": a failure none of the others explains.
std::string encoder_failed_reason(int exit_code);

// The last values of the encoder's progress report ("frame=", "out_time_us=").
struct WrittenTotals {
  std::optional<long long> frames;  // pictures written
  std::optional<double> seconds;    // length written
  bool seconds_from_us = false;     // taken from "out_time_us=", which wins over "out_time_ms="
  bool ended = false;               // the report ended with "progress=end"
};

// Folds one line of the progress report into `totals`.
void note_progress_line(std::string_view line, WrittenTotals& totals);

// What to make of an output whose encoder ended successfully.
struct OutputVerdict {
  enum class Kind { keep, read_header, reject };
  Kind kind = Kind::keep;
  std::string_view reason;           // reject: why
  std::string_view finding;          // reject: what was found, as a sentence for the log
  std::optional<double> shorter_by;  // keep: seconds short of the input's length, when notably short
};

// Judges an output from the input's report, the encoder's progress totals and,
// once asked for by read_header, the encoder's report on the finished output
// (`header`; nullptr before). The progress report settles it only when it
// ended ("progress=end") with both values: an encoder stopped from outside can
// still exit 0 (a killed program under Wine does). An output with no stream,
// with no picture where the input has one, or of no length is rejected; one
// more than 2 s and 5 % shorter than the input is kept with `shorter_by` set.
// An empty output of an input whose report lists a picture is "Damaged or
// incomplete file", never "No picture or sound". `input` is what
// the conversion was to keep of the input: a picture left out is not expected.
OutputVerdict judge_output(const MediaReport& input, const WrittenTotals& written, const MediaReport* header);

// The warning logged for an output that came out notably short.
std::string shorter_output_line(double shorter_by);

// What the engine saw of a failure.
struct FailureFacts {
  enum class Stage {
    start,    // the encoder could not be started (os_error)
    reserve,  // the temporary output could not be created (os_error)
    encode,   // the encoder ended with failure (exit_code, signaled, error_tail)
    commit,   // the finished output could not be flushed or moved into place (os_error)
  };
  Stage stage = Stage::encode;
  std::error_code os_error;
  int exit_code = 0;
  std::string_view error_tail;     // the encoder's last error lines, joined by "\n"
  const MediaReport* input = nullptr;  // the input's report, when probed
  bool input_exists = true;        // whether the input was still there afterwards
  bool input_is_folder = false;    // whether the input is a folder

  static FailureFacts os(Stage stage, std::error_code ec) {
    FailureFacts facts;
    facts.stage = stage;
    facts.os_error = ec;
    return facts;
  }
};

// The reason for a failed file.
std::string failure_reason(const FailureFacts& facts);

}  // namespace mivora
