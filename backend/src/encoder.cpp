#include "mivora/encoder.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <thread>

#include "mivora/probe.h"
#include "mivora/process.h"
#include "text.h"

namespace mivora {
namespace {

// Error lines kept while the encoder runs, and how many of them a failure logs.
constexpr size_t kErrorLinesKept = 20;
constexpr size_t kErrorLinesLogged = 12;

// Reads the encoder's standard error to its end, keeping the latest non-blank
// lines, and hands them over joined with "\n". Runs on its own thread.
void read_error_output(int fd, std::promise<std::string> channel) {
  std::deque<std::string> kept;
  LineReader reader(fd);
  std::string line;
  while (reader.next(line)) {
    if (!is_valid_utf8(line) || trim(line).empty()) continue;
    kept.push_back(std::move(line));
    if (kept.size() > kErrorLinesKept) kept.pop_front();
  }
  close_fd(fd);
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += kept[i];
  }
  channel.set_value(std::move(joined));
}

std::string duration_line(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "    Duration: %.1fs", seconds);
  return buffer;
}

}  // namespace

std::string video_filter(const Preset& preset) {
  const std::string w = std::to_string(preset.width);
  const std::string h = std::to_string(preset.height);
  return "scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h + ":(ow-iw)/2:(oh-ih)/2";
}

std::vector<std::string> encoder_arguments(const Preset& preset, std::string_view input_path,
                                           std::string_view output_path) {
  return {
      "-hide_banner", "-nostats", "-loglevel", "error", "-y",
      "-i", "file:" + std::string(input_path),
      "-vf", video_filter(preset),
      "-c:v", "libx264",
      "-profile:v", preset.profile,
      "-level", preset.level,
      "-pix_fmt", "yuv420p",
      "-preset", "veryfast",
      "-crf", std::to_string(preset.crf),
      "-maxrate", preset.maxrate,
      "-bufsize", preset.bufsize,
      "-c:a", "aac",
      "-b:a", preset.audio_bitrate,
      "-ar", "44100",
      "-ac", "2",
      "-movflags", "+faststart",
      "-progress", "pipe:1",
      "file:" + std::string(output_path),
  };
}

std::optional<double> progress_percent(std::string_view line, std::optional<double> duration) {
  line = trim(line);
  constexpr std::string_view key = "out_time_ms=";
  if (line.substr(0, key.size()) == key) {
    const auto value = parse_decimal(line.substr(key.size()));
    if (!value || !duration) return std::nullopt;
    const double percent = *value / 1000000.0 / *duration * 100.0;
    if (std::isnan(percent) || percent < 0) return 0.0;
    if (percent > 100) return 100.0;
    return percent;
  }
  if (line == "progress=end") return 100.0;
  return std::nullopt;
}

ConvertResult convert_file(const EventSink& emitter, AppState& state, const std::string& encoder_path,
                           const std::string& input_path, const std::string& output_path, const Preset& preset) {
  state.cancel_requested.exchange(false);

  const std::optional<double> duration = probe_duration(encoder_path, input_path);
  if (duration) emit_log(emitter, duration_line(*duration));

  Process process;
  // Standard input is the null device: an encoder that shares a terminal would
  // otherwise read keys from it (and leave it in raw mode when killed).
  if (const auto ec = Process::spawn(encoder_path, encoder_arguments(preset, input_path, output_path),
                                     {Stdio::null_device, Stdio::pipe, Stdio::pipe}, process)) {
    emit_log(emitter, "[ERROR] Failed to start FFmpeg: " + os_error_text(ec));
    return {};
  }
  const int out_fd = process.take_stdout();
  const int err_fd = process.take_stderr();
  {
    std::lock_guard lock(state.encoder_mutex);
    if (state.current_encoder) state.current_encoder->release();
    state.current_encoder = std::move(process);
  }

  std::promise<std::string> channel;
  std::future<std::string> error_text = channel.get_future();
  try {
    std::thread(read_error_output, err_fd, std::move(channel)).detach();
  } catch (const std::system_error&) {
    // Without a reader nobody drains the encoder's errors; closing our end means
    // the failure tail is simply not reported. The future reports a broken promise.
    close_fd(err_fd);
  }

  LineReader reader(out_fd);
  std::string line;
  while (reader.next(line)) {
    if (state.cancel_requested.load()) {
      std::lock_guard lock(state.encoder_mutex);
      if (state.current_encoder) state.current_encoder->kill();
      break;
    }
    if (!is_valid_utf8(line)) continue;
    if (const auto percent = progress_percent(line, duration)) emit_progress(emitter, input_path, *percent);
  }
  close_fd(out_fd);

  std::optional<Process::ExitStatus> exit;
  {
    std::lock_guard lock(state.encoder_mutex);
    if (state.current_encoder) {
      exit = state.current_encoder->wait();
      state.current_encoder.reset();
    }
  }

  if (state.cancel_requested.load()) return {false, true};
  if (exit && exit->code == 0 && !exit->signaled) return {true, false};

  std::string tail;
  try {
    tail = error_text.get();
  } catch (const std::future_error&) {
    return {};
  }
  if (trim(tail).empty()) return {};
  emit_log(emitter, "[ERROR] FFmpeg error output (tail):");
  const auto lines = split_lines(tail);
  const size_t first = lines.size() > kErrorLinesLogged ? lines.size() - kErrorLinesLogged : 0;
  for (size_t i = first; i < lines.size(); ++i) emit_log(emitter, lines[i]);
  return {};
}

}  // namespace mivora
