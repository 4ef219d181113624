#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mivora {

// One playback target's fixed encoder settings and output-name prefix.
struct Preset {
  std::string file_prefix;
  std::string profile;
  std::string level;
  std::string maxrate;
  std::string bufsize;
  std::string audio_bitrate;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t crf = 0;
  // The most frames a second the device's player shows; a faster source is
  // thinned to this (see conversion_choices).
  std::uint32_t max_frame_rate = 30;
};

// The three targets the user can pick, in the order they are offered.
inline constexpr std::string_view kTargetNames[] = {"PSP", "PS Vita", "PS3"};

// Maps a target name to its preset: exactly "PS Vita" and "PS3" select those
// devices; every other text, "PSP" included, selects the PSP settings.
Preset preset_for_target(std::string_view target);

}  // namespace mivora
