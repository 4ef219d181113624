// mivora-cli: the conversion engine for terminals and scripts.
//
//   mivora-cli [--target NAME] --output DIR [--json] FILE...
//
// Runs one batch and reports it: on a terminal with a live bar per file, to a
// pipe as plain lines, or with --json as one JSON event per line.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mivora/batch.h"
#include "mivora/commands.h"
#include "mivora/process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// M:SS, or H:MM:SS from an hour on.
std::string format_duration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "";
  const auto total = static_cast<long long>(std::floor(seconds + 0.5));
  const long long h = total / 3600, m = total % 3600 / 60, s = total % 60;
  char buffer[48];
  if (h > 0) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", m, s);
  }
  return buffer;
}

// A file as the terminal shows it: its last path component.
std::string display_name(const std::string& path) {
  const std::string_view name = mivora::last_component(path);
  return name.empty() ? path : std::string(name);
}

// Follows a batch's events and tells the user about them. Events arrive on the
// worker thread; everything here is guarded by mutex_.
class Reporter {
 public:
  Reporter(std::vector<std::string> files, bool json, bool terminal)
      : files_(std::move(files)), json_(json), terminal_(terminal), batch_start_(Clock::now()) {}

  void on_event(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex_);
    if (json_) {
      std::string line = "{\"event\":" + nlohmann::json(std::string(name)).dump() + ",\"payload\":";
      line.append(payload);
      line += "}\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    } else {
      show(name, nlohmann::json::parse(payload));
    }
    if (name == "batch_done") done_ = true;
  }

  bool done() {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // Whether every file was converted.
  bool all_succeeded() {
    std::lock_guard lock(mutex_);
    return converted_ == files_.size();
  }

  void print_summary() {
    std::lock_guard lock(mutex_);
    if (json_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - batch_start_).count();
    std::printf("Converted %zu, failed %zu, canceled %zu in %s\n", converted_, failed_, canceled_,
                format_duration(elapsed).c_str());
    std::fflush(stdout);
  }

 private:
  std::string position() const {
    return "[" + std::to_string(finished_ + 1) + "/" + std::to_string(files_.size()) + "] ";
  }

  void show(std::string_view name, const nlohmann::json& payload) {
    // An error's lines run up to the next event that is not a log line.
    if (name != "log") in_error_tail_ = false;
    if (name == "file_started") {
      file_start_ = Clock::now();
      current_name_ = display_name(payload.get<std::string>());
      if (terminal_) draw_bar(0);
    } else if (name == "progress") {
      if (terminal_) draw_bar(payload.value("percent", 0.0));
    } else if (name == "file_done") {
      const std::string status = payload.at("status").get<std::string>();
      const std::string path = payload.at("input_path").get<std::string>();
      if (status == "success") ++converted_;
      else if (status == "canceled") ++canceled_;
      else ++failed_;
      std::string label = status == "success" ? "done" : status;
      if (terminal_) {
        const char* colour = status == "success" ? "\x1b[32m" : "\x1b[31m";
        std::printf("\r\x1b[K%s%s  %s%s\x1b[0m\n", position().c_str(), display_name(path).c_str(), colour,
                    label.c_str());
      } else {
        std::printf("%s%s: %s\n", position().c_str(), path.c_str(), label.c_str());
      }
      std::fflush(stdout);
      ++finished_;
    } else if (name == "log") {
      // Errors, skips and the encoder's error tail go to standard error; the
      // other lines are already told by the status lines.
      const std::string line = payload.get<std::string>();
      if (line.rfind("[ERROR]", 0) == 0 || line.find("] [SKIP] ") != std::string::npos) in_error_tail_ = true;
      if (in_error_tail_) {
        if (terminal_) std::printf("\r\x1b[K");
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
  }

  void draw_bar(double percent) {
    constexpr int kWidth = 24;
    percent = std::clamp(percent, 0.0, 100.0);
    const int filled = static_cast<int>(percent / 100.0 * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    const double elapsed = std::chrono::duration<double>(Clock::now() - file_start_).count();
    std::string eta;
    if (percent >= 1) eta = "  ETA " + format_duration(elapsed * 100.0 / percent - elapsed);
    std::printf("\r\x1b[K%s%s  [%s] %3.0f%%%s", position().c_str(), current_name_.c_str(), bar.c_str(),
                std::floor(percent + 0.5), eta.c_str());
    std::fflush(stdout);
  }

  std::mutex mutex_;
  const std::vector<std::string> files_;
  const bool json_;
  const bool terminal_;
  const Clock::time_point batch_start_;
  Clock::time_point file_start_;
  std::string current_name_;
  size_t finished_ = 0, converted_ = 0, failed_ = 0, canceled_ = 0;
  bool in_error_tail_ = false;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Converts video files for PSP, PS Vita or PS3 playback (MP4, H.264 + AAC).", "mivora-cli"};
  std::string target = "PSP";
  std::string output_dir;
  bool json = false;
  std::vector<std::string> files;
  app.add_option("--target", target, "Playback target: \"PSP\" (default), \"PS Vita\" or \"PS3\"")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            for (const auto name : mivora::kTargetNames) {
              if (value == name) return {};
            }
            return "unknown target \"" + value + "\"; choose one of \"PSP\", \"PS Vita\", \"PS3\"";
          },
          "NAME"));
  app.add_option("--output", output_dir, "Folder that receives the converted files (created if missing)")
      ->required();
  app.add_flag("--json", json, "Print each event as one JSON line, nothing else");
  app.add_option("files", files, "Video files to convert, in order")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  // Ctrl+C and termination are taken by the main thread below, not by whichever
  // thread happens to run: block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Reporter reporter(files, json, !json && isatty(STDOUT_FILENO));
  auto state = std::make_shared<mivora::AppState>();
  const auto reply = mivora::start_batch(
      state, [&](std::string_view name, std::string_view payload) { reporter.on_event(name, payload); }, files,
      output_dir, target);
  if (!reply.ok()) {
    std::fprintf(stderr, "mivora-cli: %s\n", reply.error->c_str());
    return kExitFailure;
  }

  bool interrupted = false;
  const timespec tick{0, 100'000'000};
  while (!reporter.done()) {
    if (sigtimedwait(&signals, nullptr, &tick) < 0) continue;
    if (interrupted) {
      // A second interrupt: stop at once, taking the encoder along.
      mivora::kill_all_children();
      return kExitInterrupted;
    }
    interrupted = true;
    // Skip what is left, then stop the file being converted.
    for (const auto& file : std::set<std::string>(files.begin(), files.end())) {
      mivora::remove_from_queue(*state, file);
    }
    mivora::cancel_current(*state);
  }
  reporter.print_summary();
  if (interrupted) return kExitInterrupted;
  return reporter.all_succeeded() ? 0 : kExitFailure;
}
