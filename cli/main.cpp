// mivora-cli: the conversion engine for terminals and scripts.
//
//   mivora-cli [--target NAME] --output DIR [--json] FILE|FOLDER...
//   mivora-cli --version
//
// Runs one batch and reports it: on a terminal with a live line per file, to a
// pipe as plain lines, or with --json as one JSON event per line. A folder
// stands for the video files in it and its subfolders, as on the window.
#include <CLI/CLI.hpp>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mivora/batch.h"
#include "mivora/commands.h"
#include "mivora/process.h"
#include "mivora/video_files.h"
#include "reporter.h"
#include "terminal.h"

namespace {

using namespace mivora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr int kExitBrokenPipe = 141;  // 128 + SIGPIPE, as a shell reports it
// How long a termination waits for the current file to be cleaned up.
constexpr auto kTerminationGrace = 2s;

struct Options {
  std::string target = "PSP";
  std::string output_dir;
  bool json = false;
  std::vector<std::string> files;
};

// Ctrl+Z and the shell's fg or bg: the encoders have process groups of their
// own, so they are stopped and continued along with this program.
void follow_job_control([[maybe_unused]] cli::Stop kind, [[maybe_unused]] cli::Reporter& reporter) {
#ifndef _WIN32
  if (kind == cli::Stop::suspend) {
    pause_all_children(true);
    reporter.finish_line_if_free();
    cli::stop_self();
  } else {
    pause_all_children(false);
    reporter.redraw_if_free();
  }
#endif
}

// The files the arguments stand for, each folder replaced by its videos; what
// was left out is told on standard error. False when nothing is left to convert.
bool expand_folders(Options& options) {
  VideoFiles files = expand_video_files(options.files);
  for (const auto& folder : files.empty_folders) cli::write_stderr("mivora-cli: no video files in " + folder + "\n");
  if (files.left_out > 0) {
    cli::write_stderr("mivora-cli: " + std::to_string(files.left_out) + " more videos were left out (at most " +
                      std::to_string(kMaxVideoFiles) + " files in one run)\n");
  }
  options.files = std::move(files.paths);
  if (options.files.empty()) cli::write_stderr("mivora-cli: nothing to convert\n");
  return !options.files.empty();
}

// Follows the batch on the main thread and turns stop requests into what the
// user expects: the first Ctrl+C cancels the current file and skips the rest;
// a second one, or a termination, ends every child and the program.
int run(const Options& options) {
  cli::take_over_signals();  // before the worker thread exists

  const cli::Mode mode =
      options.json ? cli::Mode::json : cli::stdout_is_terminal() ? cli::Mode::terminal : cli::Mode::plain;
  const bool terminal = mode == cli::Mode::terminal;
  cli::Reporter reporter(options.files.size(), mode,
                         {[](std::string_view text) { return cli::write_stdout(text); },
                          [](std::string_view text) { return cli::write_stderr(text), true; }, cli::terminal_width,
                          terminal && cli::colours_allowed(), terminal && cli::line_control_allowed()});

  auto state = std::make_shared<AppState>();
  const auto reply = start_batch(
      state, [&](std::string_view name, std::string_view payload) { reporter.on_event(name, payload); },
      options.files, options.output_dir, options.target);
  if (!reply.ok()) {
    cli::write_stderr("mivora-cli: " + *reply.error + "\n");
    return kExitFailure;
  }

  const auto stop_batch = [&] {
    for (const auto& file : std::set<std::string>(options.files.begin(), options.files.end())) {
      remove_from_queue(*state, file);
    }
    cancel_current(*state);
  };
  const auto end_at_once = [&](int code) {
    kill_all_children();
    reporter.finish_line_if_free();
    cli::end_now(code);
  };

  std::optional<int> stop_code;               // set once the batch is being stopped
  std::optional<Clock::time_point> deadline;  // set when the program must end soon
  while (!reporter.done()) {
    auto request = cli::wait_for_stop(100ms);
    if (request && (request->kind == cli::Stop::suspend || request->kind == cli::Stop::resume)) {
      follow_job_control(request->kind, reporter);
      request.reset();
    }
    if (request && request->kind == cli::Stop::interrupt && stop_code == kExitInterrupted) {
      end_at_once(kExitInterrupted);  // the second Ctrl+C
    }
    if (request && !stop_code) {
      stop_code = request->exit_code;
      if (request->kind == cli::Stop::terminate) deadline = Clock::now() + kTerminationGrace;
    } else if (request && request->kind == cli::Stop::terminate) {
      end_at_once(request->exit_code);
    }
    if (!stop_code && (reporter.output_broken() || cli::stdout_reader_gone())) {
      stop_code = kExitBrokenPipe;
      deadline = Clock::now() + kTerminationGrace;
    }
    // Sent again on every turn until the batch ends, so no timing can lose it.
    if (stop_code) stop_batch();
    if (deadline && Clock::now() >= *deadline) end_at_once(*stop_code);
  }

  if (stop_code && *stop_code != kExitInterrupted) end_at_once(*stop_code);
  reporter.print_summary();
  if (stop_code) return *stop_code;
  return reporter.totals().converted == options.files.size() ? 0 : kExitFailure;
}

}  // namespace

// `argv` as UTF-8 on every system.
static int main_utf8(int argc, char** argv) {
  CLI::App app{"Converts video files for PSP, PS Vita or PS3 playback (MP4, H.264 + AAC).", "mivora-cli"};
  Options options;
  app.add_option("--target", options.target, "Playback target: \"PSP\" (default), \"PS Vita\" or \"PS3\"")
      ->transform(CLI::Validator(
          [](std::string& value) -> std::string {
            // In any letter case, as typed at a prompt: "ps vita" is "PS Vita".
            const auto lower = [](std::string_view text) {
              std::string folded(text);
              for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
              return folded;
            };
            for (const auto name : kTargetNames) {
              if (lower(value) == lower(name)) {
                value = std::string(name);
                return {};
              }
            }
            return "unknown target \"" + value + "\"; choose one of \"PSP\", \"PS Vita\", \"PS3\"";
          },
          "NAME"));
  app.add_option("--output", options.output_dir, "Folder that receives the converted files (created if missing)")
      ->required();
  app.add_flag("--json", options.json, "Print each event as one JSON line, nothing else");
  app.set_version_flag("--version", "mivora-cli " MIVORA_VERSION, "Print the version and exit");
  app.add_option("files", options.files,
                 "Video files to convert, in order; a folder adds the videos in it and its subfolders")
      ->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Written through the platform layer, which knows how to show UTF-8 text.
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    cli::write_stdout(out.str());
    cli::write_stderr(err.str());
    const bool asked = dynamic_cast<const CLI::CallForHelp*>(&e) != nullptr ||
                       dynamic_cast<const CLI::CallForVersion*>(&e) != nullptr;
    return asked ? code : kExitUsage;
  }
  if (!expand_folders(options)) return kExitFailure;
  // The worker thread may still be unwinding after its last event: end here
  // without running destructors under it.
  cli::end_now(run(options));
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  cli::load_libraries_from_system_only();
  std::vector<std::string> args = cli::arguments_from_wide(argc, argv);
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return main_utf8(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return main_utf8(argc, argv); }
#endif
