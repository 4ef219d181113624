#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivora {

// How long the probe may run before it is killed and yields nothing.
inline constexpr std::chrono::seconds kProbeTimeout{30};

// What the report says of the first picture stream that is not a cover:
// "Stream #0:0: Video: h264 (High), yuv420p(top first), 720x576 [SAR 16:15
// DAR 4:3], 25 fps, 50 tbr, 1k tbn".
struct PictureFacts {
  int width = 0;  // as stored, 0 when not reported
  int height = 0;
  int sar_num = 1;  // the pixel shape the encoder will use: the stream's own
  int sar_den = 1;  // ("..., SAR 1:1 DAR 11:9") over the codec's ("[SAR 12:11 ...]")
  double fps = 0;   // average frame rate ("25 fps"), 0 when not reported
  double tbr = 0;   // the rate the encoder takes for the output ("50 tbr"), 0 when not reported
  bool interlaced = false;  // a field order ("top first", "bottom coded first (swapped)", ...)
  int rotation = 0;         // degrees, from "displaymatrix: rotation of -90.00 degrees"

  bool square_pixels() const { return sar_num == sar_den; }
};

// The kind of each stream of the input, by its number ("Stream #0:N").
enum class StreamKind : char { video, audio, cover, other };

// What the encoder's report on a file (`ffmpeg -i FILE`, its standard error)
// tells of it: its length and the kinds of its streams.
struct MediaReport {
  std::optional<double> duration;  // seconds, when the report gives a believable one
  bool length_doubtful = false;    // it gave one that cannot be true (duration is then empty)
  int video = 0;                   // streams of each kind ("Stream #0:1: Audio: ..."); covers are not video
  int audio = 0;
  int other = 0;                   // subtitles, data, attachments
  int covers = 0;                  // pictures attached to the file ("(attached pic)"), such as album art
  int unreadable_video = 0;        // streams whose codec the encoder does not know ("Video: none (vvc1 ...)")
  int unreadable_audio = 0;
  std::vector<StreamKind> kinds;   // by stream number, as far as listed
  std::optional<PictureFacts> picture;  // the first picture stream that is not a cover
  bool format_guessed = false;     // the encoder only guessed the file's format ("misdetection possible")
  bool complete = false;           // the report was read to its end

  bool has_streams() const { return video + audio + other + covers > 0; }
  // Streams of the kind the encoder can decode, as far as the report tells.
  int readable_video() const { return video - unreadable_video; }
  int readable_audio() const { return audio - unreadable_audio; }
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
