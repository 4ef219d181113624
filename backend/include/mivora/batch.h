#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mivora/app_state.h"
#include "mivora/event_sink.h"
#include "mivora/preset.h"

namespace mivora {

// Everything one batch worker owns.
struct BatchJob {
  std::vector<std::string> files;
  std::string output_dir;
  Preset preset;
  std::shared_ptr<AppState> state;
  EventSink emitter;
};

// Converts the job's files one after another, reporting through its emitter.
// Runs on the calling thread until the batch ends.
void run_batch(BatchJob job);

// Path of the encoder program to run; never fails (falls back to the bare name,
// resolved through PATH when started).
std::string locate_encoder();

// The two path conventions output_path_for knows.
enum class PathStyle { posix, windows };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

// Output file path for `input_path` in `output_dir`: prefix + stem + ".mp4".
std::string output_path_for(std::string_view output_dir, std::string_view input_path, std::string_view file_prefix,
                            PathStyle style = kNativePathStyle);

// Last component of a path (trailing separators ignored); empty when there is
// none (a root, or a path ending in "..").
std::string_view last_component(std::string_view path, PathStyle style = kNativePathStyle);

}  // namespace mivora
