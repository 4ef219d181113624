#pragma once
// What mivora-cli prints for a batch's events: JSON lines, a live line per file
// on a terminal, or plain lines for a log. Knows nothing of signals or exits.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mivora::cli {

enum class Mode { json, terminal, plain };

// M:SS, or H:MM:SS from an hour on; empty for a negative or unknown time.
std::string format_duration(double seconds);

// The live line of the file being converted, at most `width` - 1 columns (the
// last column would wrap on some terminals): the name is shortened first, then
// the bar dropped. No time left is shown below 1 % or from 100 % on.
std::string live_line(std::string_view position, std::string_view name, double percent,
                      std::optional<double> seconds_left, int width);

struct Totals {
  std::size_t converted = 0, failed = 0, canceled = 0, not_converted = 0;
};

// "Converted 1, failed 0, canceled 0 in 0:03", with ", not converted N" when
// the batch ended before reaching some entries.
std::string summary_line(const Totals& totals, double elapsed_seconds);

class Reporter {
 public:
  using Write = std::function<bool(std::string_view)>;  // false: the reader went away
  struct Output {
    Write out;
    Write err;
    std::function<int()> width;  // the terminal's width, asked per line
    bool colours = false;
    bool line_control = false;  // "\r" and erase-line may be used
  };

  Reporter(std::size_t file_count, Mode mode, Output output);

  // Takes one event; called on the worker thread.
  void on_event(std::string_view name, std::string_view payload);

  // Safe from any thread without waiting on a write.
  bool done() const { return done_.load(); }
  bool output_broken() const { return broken_.load(); }
  Totals totals() const;

  // Ends a live line so the shell prompt starts on a fresh line; skipped when a
  // write is under way (standard output may be stalled).
  void finish_line_if_free();

  // Draws the live line of the file being converted again (after the program
  // was stopped and continued); skipped like finish_line_if_free.
  void redraw_if_free();

  // The closing summary; only after done().
  void print_summary();

 private:
  void show(std::string_view name, const nlohmann::json& payload);
  void draw_live(double percent);
  void progress_line(double percent);
  std::string position() const;
  void out(std::string_view text);
  void err(std::string_view text);

  const std::size_t file_count_;
  const Mode mode_;
  const Output output_;
  const std::chrono::steady_clock::time_point batch_start_ = std::chrono::steady_clock::now();

  std::atomic<bool> done_{false};
  std::atomic<bool> broken_{false};
  std::atomic<std::size_t> finished_{0}, converted_{0}, failed_{0}, canceled_{0};

  // State below is touched by the worker thread only, under mutex_ (held for
  // the writes too; other threads only try it).
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point file_start_;
  std::chrono::steady_clock::time_point last_plain_line_;
  std::string current_name_;
  std::string current_path_;
  double last_percent_ = 0;  // of the file being converted
  bool file_running_ = false;
  int next_plain_step_ = 1;  // the next tenth that earns a plain progress line
  bool line_open_ = false;   // a live line is on the screen
  bool in_error_tail_ = false;
};

}  // namespace mivora::cli
