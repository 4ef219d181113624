#include "mivora/encoder.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "mivora/outcome.h"
#include "mivora/partial_output.h"
#include "mivora/probe.h"
#include "mivora/process.h"
#include "platform.h"
#include "text.h"

namespace mivora {
namespace {

namespace fs = std::filesystem;

// Error lines kept while the encoder runs, and how many of them a failure logs.
constexpr size_t kErrorLinesKept = 20;
constexpr size_t kErrorLinesLogged = 12;

// Reads the encoder's standard error to its end, keeping the latest non-blank
// lines, and hands them over joined with "\n". Runs on its own thread.
void read_error_output(Pipe pipe, std::promise<std::string> channel) {
  std::deque<std::string> kept;
  LineReader reader(pipe);
  std::string line;
  while (reader.next(line)) {
    if (!is_valid_utf8(line) || trim(line).empty()) continue;
    kept.push_back(std::move(line));
    if (kept.size() > kErrorLinesKept) kept.pop_front();
  }
  pipe.close();
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += kept[i];
  }
  channel.set_value(std::move(joined));
}

}  // namespace

// "    Duration: 754.3s", the same in every locale, in fixed notation whatever
// the size (the largest double has 309 digits).
std::string duration_line(double seconds) {
  char number[400];
  const auto [end, ec] = std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 1);
  return "    Duration: " + (ec == std::errc() ? std::string(number, end) : std::string("?")) + "s";
}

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
                           const std::string& input_path, const std::string& output_path, const Preset& preset,
                           std::future<MediaReport>* probed) {
  const MediaReport input =
      probed != nullptr && probed->valid() ? probed->get() : probe_media(encoder_path, input_path);
  if (input.duration) emit_log(emitter, duration_line(*input.duration));

  // A cancel that arrived while the file was probed: the encoder is never
  // started. A removal no longer counts: the file's turn has begun.
  if (state.cancel_requested.load()) return ConvertResult::canceled_run();

  // The encoder writes to a fresh name beside the output; only a successful
  // run moves it into place, so a failed or canceled run destroys nothing.
  std::error_code ec;
  std::optional<PartialOutput> partial = PartialOutput::reserve(output_path, ec);
  if (!partial) {
    emit_log(emitter, "[ERROR] Failed to create output file: " + os_error_text(ec));
    return ConvertResult::failed(FailureFacts::os(FailureFacts::Stage::reserve, ec));
  }

  Process process;
  // Standard input is the null device: an encoder that shares a terminal would
  // otherwise read keys from it (and leave it in raw mode when killed).
  if (const auto spawn_error = Process::spawn(encoder_path, encoder_arguments(preset, input_path, partial->path()),
                                              {Stdio::null_device, Stdio::pipe, Stdio::pipe}, process)) {
    emit_log(emitter, "[ERROR] Failed to start FFmpeg: " + os_error_text(spawn_error));
    return ConvertResult::failed(FailureFacts::os(FailureFacts::Stage::start, spawn_error));
  }
  Pipe out = process.take_stdout();
  Pipe err = process.take_stderr();
  {
    std::lock_guard lock(state.encoder_mutex);
    state.current_encoder = std::move(process);
    // A cancel that found the slot still empty.
    if (state.cancel_requested.load()) state.current_encoder->kill();
  }

  std::promise<std::string> channel;
  std::future<std::string> error_text = channel.get_future();
  try {
    std::thread(read_error_output, std::move(err), std::move(channel)).detach();
  } catch (const std::system_error&) {
    // Without a reader nobody drains the encoder's errors; closing our end means
    // the failure tail is simply not reported. The future reports a broken promise.
    err.close();
  }

  LineReader reader(out);
  std::string line;
  WrittenTotals written;
  while (reader.next(line)) {
    if (state.cancel_requested.load()) {
      std::lock_guard lock(state.encoder_mutex);
      if (state.current_encoder) state.current_encoder->kill();
      break;
    }
    if (!is_valid_utf8(line)) continue;
    note_progress_line(line, written);
    if (const auto percent = progress_percent(line, input.duration)) emit_progress(emitter, input_path, *percent);
  }
  out.close();

  // Wait for the end without holding the slot, so a cancel can still kill an
  // encoder that closed its output but goes on; then reap it under the lock.
  while (!state.current_encoder->exited(std::chrono::milliseconds(50))) {
  }
  std::optional<Process::ExitStatus> exit;
  {
    std::lock_guard lock(state.encoder_mutex);
    exit = state.current_encoder->wait();
    state.current_encoder.reset();
  }

  if (state.cancel_requested.load()) return ConvertResult::canceled_run();
  if (exit && exit->code == 0 && !exit->signaled) {
    // An encoder can end successfully having written nothing worth keeping:
    // judged from its progress report, and when that is not enough from its
    // report on the finished file's header.
    OutputVerdict verdict = judge_output(input, written, nullptr);
    if (verdict.kind == OutputVerdict::Kind::read_header) {
      // A cancel still reaches the file while its header is read.
      const MediaReport header = probe_media(encoder_path, partial->path(), kProbeTimeout,
                                             [&] { return state.cancel_requested.load(); });
      if (state.cancel_requested.load()) return ConvertResult::canceled_run();
      verdict = judge_output(input, written, &header);
    }
    if (verdict.kind == OutputVerdict::Kind::reject) return ConvertResult::failed(std::string(verdict.reason));
    if (verdict.shorter_by) emit_log(emitter, shorter_output_line(*verdict.shorter_by));
    ec = partial->commit(output_path);
    if (!ec) return ConvertResult::converted();
    emit_log(emitter, "[ERROR] Failed to move the output into place: " + os_error_text(ec));
    return ConvertResult::failed(FailureFacts::os(FailureFacts::Stage::commit, ec));
  }
  partial.reset();

  std::string tail;
  try {
    tail = error_text.get();
  } catch (const std::future_error&) {
  }
  FailureFacts facts;
  facts.exit_code = exit ? exit->code : -1;
  facts.error_tail = tail;
  facts.input = &input;
  std::error_code exists_ec;
  facts.input_exists = entry_exists(input_path, exists_ec) || exists_ec;
  ConvertResult result = ConvertResult::failed(facts);
  if (trim(tail).empty()) return result;
  emit_log(emitter, "[ERROR] FFmpeg error output (tail):");
  const auto lines = split_lines(tail);
  const size_t first = lines.size() > kErrorLinesLogged ? lines.size() - kErrorLinesLogged : 0;
  for (size_t i = first; i < lines.size(); ++i) emit_log(emitter, lines[i]);
  return result;
}

}  // namespace mivora
