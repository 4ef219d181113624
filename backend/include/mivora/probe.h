#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mivora {

// How long the probe may run before it is killed and yields nothing.
inline constexpr std::chrono::seconds kProbeTimeout{30};

// What the encoder's report on a file (`ffmpeg -i FILE`, its standard error)
// tells of it: its length and the kinds of its streams.
struct MediaReport {
  std::optional<double> duration;  // seconds, when the report gives a usable one
  int video = 0;                   // streams of each kind ("Stream #0:1: Audio: ...")
  int audio = 0;
  int other = 0;                   // subtitles, data, attachments
  bool format_guessed = false;     // the encoder only guessed the file's format ("misdetection possible")
  bool complete = false;           // the report was read to its end

  bool has_streams() const { return video + audio + other > 0; }
};

// The encoder's report on `path` (an input, or a finished output: it only
// reads the file's header, nothing is decoded). Empty and not complete when
// the encoder cannot be run, or the report does not end within `timeout`, or
// `abandon` (asked every 50 ms while the probe runs) answers true.
MediaReport probe_media(const std::string& encoder_path, const std::string& path,
                        std::chrono::milliseconds timeout = kProbeTimeout, const std::function<bool()>& abandon = {});

// Length in seconds of `input_path`, from probe_media.
std::optional<double> probe_duration(const std::string& encoder_path, const std::string& input_path,
                                     std::chrono::milliseconds timeout = kProbeTimeout,
                                     const std::function<bool()>& abandon = {});

// What a whole report says (complete is left false), and its length alone.
MediaReport parse_report(std::string_view report);
std::optional<double> parse_duration(std::string_view report);

}  // namespace mivora
