#include "mivora/outcome.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace mivora {
namespace {

// Whether any line of the encoder's error tail holds `needle`.
bool said(std::string_view tail, std::string_view needle) { return tail.find(needle) != std::string_view::npos; }

// Whether one line holds both texts.
bool said_together(std::string_view tail, std::string_view a, std::string_view b) {
  for (const std::string_view line : split_lines(tail)) {
    if (line.find(a) != std::string_view::npos && line.find(b) != std::string_view::npos) return true;
  }
  return false;
}

bool is_disk_full(const std::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == std::system_category()) {
    return ec.value() == 112 /* ERROR_DISK_FULL */ || ec.value() == 39 /* ERROR_HANDLE_DISK_FULL */;
  }
#endif
  const std::error_condition condition = ec.default_error_condition();
  return condition == std::errc::no_space_on_device
#ifdef EDQUOT
         || condition == std::error_condition(EDQUOT, std::generic_category())
#endif
      ;
}

// The reason for an error of the file system while the output is created,
// written or moved into place.
std::string_view output_error_reason(const std::error_code& ec) {
  return is_disk_full(ec) ? reason::kDiskFull : reason::kFolderNotWritable;
}

// Whether the input's report lists a picture stream (a cover is none).
bool lists_picture(const MediaReport* input) { return input != nullptr && input->video > 0; }

// What the encoder's own error lines tell. The texts are the encoder's (and its
// C library's) and the same on every system it runs on.
std::optional<std::string_view> reason_from_tail(std::string_view tail, const MediaReport* input) {
  if (said(tail, "No space left on device") || said(tail, "Disk quota exceeded")) return reason::kDiskFull;
  // The temporary output (".mivora-XXXXXXXX.part.mp4") could not be written.
  for (const std::string_view error : {"Permission denied", "Read-only file system", "No such file or directory",
                                       "Not a directory", "Input/output error"}) {
    if (said_together(tail, ".mivora-", error)) return reason::kFolderNotWritable;
  }
  // A format only guessed, and no picture or sound found in it: a file of some
  // other kind. (A camera's cut-off stream can be guessed and still list both.)
  if (input != nullptr && input->format_guessed && input->video == 0 && input->audio == 0) {
    return reason::kUnreadable;
  }
  // A file of a known format that breaks off: a download or copy that did not
  // finish, a camera that lost power.
  for (const std::string_view damage :
       {"moov atom not found", "File ended prematurely", "partial file", "Input/output error", "Error while decoding",
        "error while decoding", "incomplete frame", "Invalid NAL unit", "corrupt", "End of file", "error reading header",
        "Truncating packet"}) {
    if (said(tail, damage)) return reason::kDamaged;
  }
  // A codec the encoder has no decoder for ("Decoder (codec none) not found
  // for input stream #0:0"), or one it knows but cannot decode all of
  // ("Error while opening decoder ... : Function not implemented").
  for (const std::string_view unreadable :
       {"Invalid data found when processing input", "ould not find codec parameters", "EBML header parsing failed",
        "Unknown input format", "no decoder found", "Decoder not found", "decoder not found", "Failed to open codec",
        "Unsupported codec", "Decoder (codec ", "Function not implemented", "is not implemented"}) {
    if (said(tail, unreadable)) return reason::kUnreadable;
  }
  // Nothing to write; or, in newer encoders, a stream that yields no frame.
  if (said(tail, "does not contain any stream") || said(tail, "Cannot determine format of input stream")) {
    return lists_picture(input) ? reason::kDamaged : reason::kNoPictureOrSound;
  }
  return std::nullopt;
}

// The reason for an encoder that reported progress, exited 0 without finishing
// its report, and left no readable file.
constexpr std::string_view kStoppedEarly = "Encoder failed (exit 0)";

}  // namespace

std::string encoder_failed_reason(int exit_code) { return "Encoder failed (exit " + std::to_string(exit_code) + ")"; }

void note_progress_line(std::string_view line, WrittenTotals& totals) {
  line = trim(line);
  const auto value_of = [&](std::string_view key) -> std::optional<double> {
    if (line.substr(0, key.size()) != key) return std::nullopt;
    return parse_decimal(line.substr(key.size()));
  };
  if (line == "progress=end") {
    totals.ended = true;
  } else if (const auto frames = value_of("frame=")) {
    // A count, however it is written; past what a count can hold, the most it can.
    totals.frames = *frames > 0 ? (*frames < 9e18 ? static_cast<long long>(*frames) : 9'000'000'000'000'000'000LL) : 0;
  } else if (const auto us = value_of("out_time_us=")) {
    totals.seconds = std::max(0.0, *us / 1e6);
    totals.seconds_from_us = true;
  } else if (const auto ms = value_of("out_time_ms="); ms && !totals.seconds_from_us) {
    // Microseconds too, whatever its name says.
    totals.seconds = std::max(0.0, *ms / 1e6);
  }
}

OutputVerdict judge_output(const MediaReport& input, const WrittenTotals& written, const MediaReport* header) {
  const bool input_has_picture = input.video > 0;
  const auto reject = [](std::string_view why, std::string_view finding) {
    return OutputVerdict{OutputVerdict::Kind::reject, why, finding, {}};
  };
  // An input that lists a picture of which nothing came out is damaged,
  // however whole its header looks.
  const auto reject_empty = [&] {
    return reject(lists_picture(&input) ? reason::kDamaged : reason::kNoPictureOrSound,
                  "The converted file holds no picture or sound.");
  };
  constexpr std::string_view kNoPicture = "The converted file holds no picture, though the original has one.";
  const auto keep = [&](std::optional<double> length) {
    OutputVerdict verdict;
    if (input.duration && length && *input.duration > 0) {
      const double short_by = *input.duration - *length;
      if (short_by > 2.0 && short_by > 0.05 * *input.duration) verdict.shorter_by = short_by;
    }
    return verdict;
  };

  // The progress report settles it when it ended, with both values.
  if (written.ended && written.frames && written.seconds) {
    if (*written.frames > 0) return keep(written.seconds);
    if (*written.seconds <= 0) return reject_empty();
    return input_has_picture ? reject(reason::kDamaged, kNoPicture) : keep(written.seconds);
  }
  if (header == nullptr) return {OutputVerdict::Kind::read_header, {}, {}, {}};

  // An encoder that stopped before the end of its report and left nothing
  // readable was stopped from outside, whatever its exit code said.
  if (!written.ended && written.frames && !header->has_streams()) {
    return reject(kStoppedEarly, "The encoder stopped before its end and left no readable file.");
  }
  if (header->video == 0 && header->audio == 0) return reject_empty();
  if (input_has_picture && header->video == 0) return reject(reason::kDamaged, kNoPicture);
  const bool has_frames = written.frames && *written.frames > 0;
  if (header->duration && *header->duration <= 0 && !has_frames) {
    return reject(reason::kDamaged, "The converted file has no length.");
  }
  return keep(header->duration ? header->duration : written.seconds);
}

std::string shorter_output_line(double shorter_by) {
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", shorter_by);
  return std::string("[WARN] The converted file is ") + number +
         " s shorter than the original (the original may be damaged or incomplete).";
}

std::string failure_reason(const FailureFacts& facts) {
  switch (facts.stage) {
    case FailureFacts::Stage::start:
      return std::string(reason::kEncoderNotFound);
    case FailureFacts::Stage::reserve:
    case FailureFacts::Stage::commit:
      return std::string(output_error_reason(facts.os_error));
    case FailureFacts::Stage::encode:
      break;
  }
  if (!facts.input_exists) return std::string(reason::kFileMissing);
  if (facts.input_is_folder) return std::string(reason::kUnreadable);
  if (const auto from_tail = reason_from_tail(facts.error_tail, facts.input)) return std::string(*from_tail);
  // An input whose report lists streams, none of them picture or sound.
  if (facts.input != nullptr && facts.input->complete && facts.input->has_streams() && facts.input->video == 0 &&
      facts.input->audio == 0) {
    return std::string(reason::kNoPictureOrSound);
  }
  return encoder_failed_reason(facts.exit_code);
}

}  // namespace mivora
