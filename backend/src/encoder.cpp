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
#include <utility>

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

namespace {

long long gcd_of(long long a, long long b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

// A rate as the encoder's options take it: "30", "30000/1001".
std::string rate_text(long long num, long long den) {
  const long long g = gcd_of(num, den);
  num /= g;
  den /= g;
  return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

// `rate` (as the report writes it, "59.94") divided by `n`, exactly where the
// rate is a whole one or one of the 1000/1001 family.
std::string divided_rate(double rate, long long n) {
  const double whole = std::round(rate);
  if (std::fabs(rate - whole) < 0.005) return rate_text(static_cast<long long>(whole), n);
  const double ntsc = std::round(rate * 1.001);
  if (std::fabs(rate * 1.001 - ntsc) < 0.01) return rate_text(static_cast<long long>(ntsc) * 1000, 1001 * n);
  return rate_text(std::llround(rate * 100), 100 * n);
}

// a * b / c rounded to the nearest, as the encoder's scaler rounds.
long long rescale(long long a, long long b, long long c) { return (a * b + c / 2) / c; }

// Whether fitting a picture of square pixels into the frame, as the plain
// filter does, keeps its pixels exactly square.
bool fits_exactly(const PictureFacts& picture, const Preset& preset) {
  long long w = picture.width, h = picture.height;
  if (std::abs(picture.rotation) % 180 == 90) std::swap(w, h);
  const long long fit_w = std::min<long long>(preset.width, rescale(preset.height, w, h));
  const long long fit_h = std::min<long long>(preset.height, rescale(preset.width, h, w));
  return fit_w * h == fit_h * w;
}

}  // namespace

ConversionChoices conversion_choices(const MediaReport& input, const Preset& preset) {
  ConversionChoices choices;
  choices.filter = video_filter(preset);
  using Left = ConversionChoices::Left;
  if (input.video == 0 && input.covers > 0) {
    choices.picture = Left::cover_only;
  } else if (input.video > 0 && input.readable_video() == 0 && input.readable_audio() > 0) {
    choices.picture = Left::unreadable;
  }
  if (input.audio > 0 && input.readable_audio() == 0 && input.readable_video() > 0) choices.sound = Left::unreadable;
  if (choices.picture != Left::in || !input.picture) return choices;

  const PictureFacts& picture = *input.picture;
  std::string filter;
  if (picture.interlaced) filter += "bwdif=mode=send_frame,";

  // The rate the encoder would give the output: the stream's "tbr", or its
  // average where that is a plausible one and "tbr" is not.
  double rate = picture.tbr;
  if (picture.fps > 0 && picture.fps < 70 && picture.tbr > 210) rate = picture.fps;
  const double limit = preset.max_frame_rate;
  if (picture.interlaced && picture.fps > 0 && (picture.fps > limit + 0.005 || rate > picture.fps * 1.01)) {
    // Deinterlaced, one picture per frame: the frames come at their average
    // rate, steadily, where the encoder would take the rate of the fields.
    filter += "fps=" + divided_rate(picture.fps, static_cast<long long>(std::ceil(picture.fps / limit - 1e-9))) + ",";
  } else if (rate > limit + 0.005) {
    const bool steady = picture.fps > 0 && std::fabs(picture.fps - rate) <= 0.01 * rate;
    if (steady) {
      filter += "fps=" + divided_rate(rate, static_cast<long long>(std::ceil(rate / limit - 1e-9))) + ",";
    } else {
      choices.variable_rate_at_most = preset.max_frame_rate;
    }
  }

  const std::string w = std::to_string(preset.width);
  const std::string h = std::to_string(preset.height);
  const bool sized = picture.width > 0 && picture.height > 0;
  if (picture.square_pixels()) {
    filter += video_filter(preset);
    if (sized && !fits_exactly(picture, preset)) filter += ",setsar=1";
  } else {
    // The displayed shape ("dar": the stored shape times the pixels' shape)
    // fitted into the frame, with the plain filter's rounding.
    filter += "scale=w='min(" + w + ",round(" + h + "*dar))':h='min(" + h + ",round(" + w + "/dar))',pad=" + w +
              ":" + h + ":(ow-iw)/2:(oh-ih)/2,setsar=1";
  }
  choices.filter = std::move(filter);
  return choices;
}

std::vector<std::string> encoder_arguments(const Preset& preset, const ConversionChoices& choices,
                                           std::string_view input_path, std::string_view output_path) {
  using Left = ConversionChoices::Left;
  std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel", "error", "-y",
                                   "-i", "file:" + std::string(input_path)};
  if (choices.picture != Left::in) {
    args.push_back("-vn");
  } else {
    args.insert(args.end(), {"-vf", choices.filter});
    if (choices.variable_rate_at_most) {
      args.insert(args.end(), {"-fps_mode", "vfr", "-fpsmax", std::to_string(*choices.variable_rate_at_most)});
    }
    args.insert(args.end(), {
        "-c:v", "libx264",
        "-profile:v", preset.profile,
        "-level", preset.level,
        "-pix_fmt", "yuv420p",
        "-preset", "veryfast",
        "-crf", std::to_string(preset.crf),
        "-maxrate", preset.maxrate,
        "-bufsize", preset.bufsize,
    });
  }
  if (choices.sound != Left::in) {
    args.push_back("-an");
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", preset.audio_bitrate, "-ar", "44100", "-ac", "2"});
  }
  args.insert(args.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "file:" + std::string(output_path)});
  return args;
}

std::vector<std::string> encoder_arguments(const Preset& preset, std::string_view input_path,
                                           std::string_view output_path) {
  ConversionChoices plain;
  plain.filter = video_filter(preset);
  return encoder_arguments(preset, plain, input_path, output_path);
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

namespace {

// The log line for a kind of stream left out because it cannot be read.
void warn_left_out(const EventSink& emitter, bool picture) {
  emit_log(emitter, picture ? "[WARN] The picture could not be read and was left out."
                            : "[WARN] The sound could not be read and was left out.");
}

// The stream whose decoder the encoder could not find or open, as its error
// lines name it: "Decoder (codec none) not found for input stream #0:1",
// "Error while opening decoder for input stream #0:0 : Function not implemented".
std::optional<size_t> undecodable_stream(std::string_view tail) {
  for (const std::string_view line : split_lines(tail)) {
    const bool decoder = (line.find("Decoder (codec ") != std::string_view::npos &&
                          line.find(" not found for input stream #0:") != std::string_view::npos) ||
                         line.find("Error while opening decoder for input stream #0:") != std::string_view::npos;
    if (!decoder) continue;
    std::string_view rest = line.substr(line.find("input stream #0:") + 16);
    size_t digits = 0;
    while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) continue;
    size_t number = 0;
    for (size_t i = 0; i < digits; ++i) number = number * 10 + static_cast<size_t>(rest[i] - '0');
    return number;
  }
  return std::nullopt;
}

// Whether a failed run can be tried again without a kind of stream whose
// decoder would not open, the other kind being readable; adjusts `choices`.
bool leave_out_undecodable(const MediaReport& input, std::string_view tail, ConversionChoices& choices) {
  using Left = ConversionChoices::Left;
  if (choices.picture != Left::in || choices.sound != Left::in) return false;
  const auto stream = undecodable_stream(tail);
  if (!stream || *stream >= input.kinds.size()) return false;
  if (input.kinds[*stream] == StreamKind::audio && input.readable_video() > 0) {
    choices.sound = Left::unreadable;
    return true;
  }
  if (input.kinds[*stream] == StreamKind::video && input.readable_audio() > 0) {
    choices.picture = Left::unreadable;
    return true;
  }
  return false;
}

}  // namespace

ConvertResult convert_file(const EventSink& emitter, AppState& state, const std::string& encoder_path,
                           const std::string& input_path, const std::string& output_path, const Preset& preset,
                           std::future<MediaReport>* probed) {
  const MediaReport input =
      probed != nullptr && probed->valid() ? probed->get() : probe_media(encoder_path, input_path);
  if (input.duration) emit_log(emitter, duration_line(*input.duration));

  // A cancel that arrived while the file was probed: the encoder is never
  // started. A removal no longer counts: the file's turn has begun.
  if (state.cancel_requested.load()) return ConvertResult::canceled_run();

  using Left = ConversionChoices::Left;
  ConversionChoices choices = conversion_choices(input, preset);
  if (choices.picture == Left::unreadable) warn_left_out(emitter, true);
  if (choices.sound == Left::unreadable) warn_left_out(emitter, false);

  // At most one more run: a decoder that would not open, for a kind of stream
  // the report did not show to be unreadable.
  for (bool tried_again = false;; tried_again = true) {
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
    if (const auto spawn_error =
            Process::spawn(encoder_path, encoder_arguments(preset, choices, input_path, partial->path()),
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
      // A picture left out is not expected in the output.
      MediaReport promised = input;
      if (choices.picture != Left::in) promised.video = 0;
      OutputVerdict verdict = judge_output(promised, written, nullptr);
      if (verdict.kind == OutputVerdict::Kind::read_header) {
        // A cancel still reaches the file while its header is read.
        const MediaReport header = probe_media(encoder_path, partial->path(), kProbeTimeout,
                                               [&] { return state.cancel_requested.load(); });
        if (state.cancel_requested.load()) return ConvertResult::canceled_run();
        verdict = judge_output(promised, written, &header);
      }
      if (verdict.kind == OutputVerdict::Kind::reject) {
        emit_log(emitter, "[ERROR] " + std::string(verdict.finding));
        return ConvertResult::failed(std::string(verdict.reason));
      }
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
    if (!tried_again && leave_out_undecodable(input, tail, choices)) {
      warn_left_out(emitter, choices.picture == Left::unreadable);
      continue;
    }
    FailureFacts facts;
    facts.exit_code = exit ? exit->code : -1;
    facts.error_tail = tail;
    facts.input = &input;
    std::error_code exists_ec;
    facts.input_exists = entry_exists(input_path, exists_ec) || exists_ec;
    facts.input_is_folder = facts.input_exists && is_folder(input_path);
    ConvertResult result = ConvertResult::failed(facts);
    if (trim(tail).empty()) return result;
    emit_log(emitter, "[ERROR] FFmpeg error output (tail):");
    const auto lines = split_lines(tail);
    const size_t first = lines.size() > kErrorLinesLogged ? lines.size() - kErrorLinesLogged : 0;
    for (size_t i = first; i < lines.size(); ++i) emit_log(emitter, lines[i]);
    return result;
  }
}

}  // namespace mivora
