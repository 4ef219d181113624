#include "mivora/batch.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <future>
#include <utility>
#include <system_error>

#include "batch_internal.h"
#include "mivora/encoder.h"
#include "mivora/outcome.h"
#include "mivora/partial_output.h"
#include "mivora/probe.h"
#include "mivora/process.h"
#include "platform.h"
#include "text.h"

namespace mivora {
namespace fs = std::filesystem;

namespace {

// How many directories locate_encoder looks at, from the executable's upward.
constexpr int kEncoderSearchDepth = 6;

bool entry_exists(const std::string& path) {
  std::error_code ec;
  return mivora::entry_exists(path, ec);
}

// An encoder candidate must be a program file: a folder or other entry with
// the encoder's name (a source checkout called "ffmpeg") is passed over.
bool is_program_file(const fs::path& p) {
  if (!is_plain_file(utf8_from_path(p))) return false;
#ifdef _WIN32
  return true;
#else
  return ::access(p.c_str(), X_OK) == 0;
#endif
}

// The duration probe of the file after the current one, started while the
// current one converts so that its result is ready when its turn comes.
struct Lookahead {
  size_t index = 0;
  std::future<MediaReport> report;
  // Set when the entry's turn has begun: from then on a removal no longer
  // abandons its probe.
  std::shared_ptr<std::atomic<bool>> begun;
};

// Starts the probe of the first entry after `current` that is neither removed
// nor missing now. Abandoned as soon as that entry is removed or the worker
// stops waiting for it.
std::optional<Lookahead> probe_next(const BatchJob& job, size_t current, const std::string& encoder_path,
                                    const std::shared_ptr<std::atomic<bool>>& stop) {
  AppState& state = *job.state;
  for (size_t next = current + 1; next < job.files.size(); ++next) {
    const std::string& path = job.files[next];
    if (is_removed(state, path) || !entry_exists(path)) continue;
    try {
      auto begun = std::make_shared<std::atomic<bool>>(false);
      auto future = std::async(std::launch::async, [state_ref = job.state, encoder_path, path, stop, begun] {
        return probe_media(encoder_path, path, kProbeTimeout,
                           [&] { return stop->load() || (!begun->load() && is_removed(*state_ref, path)); });
      });
      return Lookahead{next, std::move(future), std::move(begun)};
    } catch (const std::system_error&) {
      return std::nullopt;  // no thread to spare: that file probes on its own turn
    }
  }
  return std::nullopt;
}

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// Length of a Windows path's prefix: "C:", or "\\server\share".
size_t windows_prefix_length(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return 2;
  }
  if (path.size() >= 2 && is_separator(path[0], PathStyle::windows) && is_separator(path[1], PathStyle::windows)) {
    size_t i = 2;
    for (int part = 0; part < 2; ++part) {
      while (i < path.size() && !is_separator(path[i], PathStyle::windows)) ++i;
      if (part == 0 && i < path.size()) ++i;
    }
    return i;
  }
  return 0;
}

// The batch's last event. The running flag is cleared first, so a page that
// starts the next batch on receiving batch_done is never refused.
void finish_batch(const EventSink& emit, AppState& state) {
  state.batch_running.store(false);
  emit_batch_done(emit);
}

}  // namespace

std::string_view last_component(std::string_view path, PathStyle style) {
  if (style == PathStyle::windows) path.remove_prefix(windows_prefix_length(path));
  // Walk the components back to front; "." is no component except at the start.
  while (!path.empty()) {
    while (!path.empty() && is_separator(path.back(), style)) path.remove_suffix(1);
    size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1], style)) --start;
    const std::string_view component = path.substr(start);
    if (component == "." && start > 0) {
      path.remove_suffix(component.size());
      continue;
    }
    if (component.empty() || component == "." || component == "..") return {};
    return component;
  }
  return {};
}

std::string output_path_for(std::string_view output_dir, std::string_view input_path, std::string_view file_prefix,
                            PathStyle style) {
  const std::string_view name = last_component(input_path, style);
  std::string stem;
  if (name.empty()) {
    stem = "output";
  } else {
    const size_t dot = name.rfind('.');
    stem = std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
  }
  for (char& c : stem) {
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }

  std::string path(output_dir);
  const bool drive_only = style == PathStyle::windows && output_dir.size() == 2 && windows_prefix_length(output_dir) == 2;
  if (!path.empty() && !drive_only && !is_separator(path.back(), style)) {
    path += style == PathStyle::windows ? '\\' : '/';
  }
  path += file_prefix;
  path += stem;
  path += ".mp4";
  return path;
}

namespace detail {

std::string locate_encoder_from(const std::optional<fs::path>& executable, const std::optional<fs::path>& resource_dir) {
  if (resource_dir) {
    const fs::path candidate = *resource_dir / kEncoderName;
    if (is_program_file(candidate)) return utf8_from_path(candidate);
  }
  if (executable) {
    fs::path dir = executable->parent_path();
    for (int i = 0; i < kEncoderSearchDepth && !dir.empty(); ++i) {
      const fs::path candidate = dir / kEncoderName;
      if (is_program_file(candidate)) return utf8_from_path(candidate);
      if (dir == dir.parent_path()) break;
      dir = dir.parent_path();
    }
  }
  return std::string(kEncoderName);
}

void run_batch_with_encoder(BatchJob job, const std::string& encoder_path) {
  const EventSink& emit = job.emitter;
  AppState& state = *job.state;
  const Preset& preset = job.preset;

  emit_log(emit, "Target preset: " + std::to_string(preset.width) + "x" + std::to_string(preset.height) + " (" +
                     preset.file_prefix + ")");
  {
    std::lock_guard lock(state.removed_mutex);
    state.removed_paths.clear();
  }

  // An empty folder text is the current folder, which exists.
  std::error_code ec;
  if (!job.output_dir.empty()) ec = create_folders(job.output_dir);
  if (ec) {
    emit_log(emit, "[ERROR] Failed to create output folder: " + os_error_text(ec));
    finish_batch(emit, state);
    return;
  }
  // What a Mivora that was killed mid-conversion left behind.
  remove_stale_partial_outputs(job.output_dir);

  const std::string n = std::to_string(job.files.size());
  const auto stop_lookahead = std::make_shared<std::atomic<bool>>(false);
  std::optional<Lookahead> lookahead;
  for (size_t index = 0; index < job.files.size(); ++index) {
    const std::string& path = job.files[index];
    const std::string position = "[" + std::to_string(index + 1) + "/" + n + "] ";
    // This entry's turn begins: a cancel from now on is meant for it. Cleared
    // before the removal test, so a remove-then-cancel can never fall between.
    state.cancel_requested.store(false);
    // A probe for an entry already passed (removed or gone by its turn).
    if (lookahead && lookahead->index < index) lookahead.reset();
    // Its probe, if one runs ahead, is this entry's from now on, unless the
    // entry turns out removed: then it is abandoned.
    const std::shared_ptr<std::atomic<bool>> begun =
        lookahead && lookahead->index == index ? lookahead->begun : nullptr;
    const bool probed_ahead = begun != nullptr;
    if (probed_ahead) begun->store(true);
    if (is_removed(state, path)) {
      if (probed_ahead) begun->store(false);
      emit_file_done(emit, path, nullptr, "canceled");
      continue;
    }
    if (!entry_exists(path)) {
      emit_log(emit, position + "[SKIP] Missing: " + path);
      emit_file_done(emit, path, nullptr, "failed", reason::kFileMissing);
      continue;
    }

    const std::string output_path = output_path_for(job.output_dir, path, preset.file_prefix);
    emit_file_started(emit, path);
    const std::string_view name = last_component(path);
    emit_log(emit, position + "Converting: " + std::string(name.empty() ? std::string_view(path) : name));
    std::optional<Lookahead> own;
    if (probed_ahead) own = std::exchange(lookahead, std::nullopt);
    if (!lookahead) lookahead = probe_next(job, index, encoder_path, stop_lookahead);
    const ConvertResult result =
        convert_file(emit, state, encoder_path, path, output_path, preset, own ? &own->report : nullptr);
    emit_file_done(emit, path, &output_path, result.succeeded ? "success" : result.canceled ? "canceled" : "failed",
                   result.reason);
    if (result.canceled) emit_log(emit, "[INFO] Canceled current file.");
  }
  stop_lookahead->store(true);
  lookahead.reset();  // waits for an abandoned probe to end
  emit_log(emit, "--- All Done! ---");
  finish_batch(emit, state);
}

}  // namespace detail

std::string locate_encoder() {
  return detail::locate_encoder_from(executable_path(), resource_directory());
}

void run_batch(BatchJob job) {
  const std::string encoder = locate_encoder();
  detail::run_batch_with_encoder(std::move(job), encoder);
}

}  // namespace mivora
