#include "reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mivora/batch.h"

namespace mivora::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBarWidth = 24;
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";  // one column
// A plain progress line every tenth, or at least this often on a long file.
constexpr std::chrono::seconds kPlainLineInterval{30};

// Columns a UTF-8 text takes, one per code point.
std::size_t columns(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// The first `count` code points of a UTF-8 text, and the last ones.
std::string_view head(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && count-- == 0) break;
  }
  return text.substr(0, i);
}
std::string_view tail(std::string_view text, std::size_t count) {
  std::size_t i = text.size();
  while (i > 0 && count > 0) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) --count;
  }
  return text.substr(i);
}

// `name` in at most `room` columns, its middle replaced by an ellipsis.
std::string shorten(std::string_view name, std::size_t room) {
  const std::size_t have = columns(name);
  if (have <= room) return std::string(name);
  if (room == 0) return {};
  const std::size_t keep = room - 1;
  return std::string(head(name, keep - keep / 2)) + std::string(kEllipsis) + std::string(tail(name, keep / 2));
}

std::string display_name(const std::string& path) {
  const std::string_view name = last_component(path);
  return name.empty() ? path : std::string(name);
}

}  // namespace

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

std::string live_line(std::string_view position, std::string_view name, double percent,
                      std::optional<double> seconds_left, int width) {
  percent = std::clamp(std::isfinite(percent) ? percent : 0.0, 0.0, 100.0);
  char number[8];
  std::snprintf(number, sizeof number, "%3.0f%%", std::floor(percent + 0.5));
  std::string eta;
  if (seconds_left && percent >= 1 && percent < 100) {
    const std::string left = format_duration(*seconds_left);
    if (!left.empty()) eta = "  ETA " + left;
  }
  // What gives way on a narrow terminal: the bar shrinks, the name is shortened
  // down to a few columns, then the bar goes, then the time left. Room for the
  // time left is always kept for the bar, so the bar does not come and go.
  const std::size_t room = static_cast<std::size_t>(std::max(width, 2) - 1);
  const std::size_t name_columns = columns(name);
  const std::size_t min_name = std::min<std::size_t>(name_columns, 8);
  const std::size_t reserved = columns(position) + columns(number) + 10;  // "  ETA m:ss"
  const std::size_t bar_extra = 5;                                        // "  [" and "] "
  std::size_t cells = kBarWidth;
  if (room > reserved + bar_extra + name_columns) {
    cells = std::min(cells, room - reserved - bar_extra - name_columns);
  } else {
    cells = 0;
  }
  cells = std::max<std::size_t>(cells, 10);
  std::string middle = " ";
  if (reserved + bar_extra + cells + min_name <= room) {
    const auto filled = static_cast<std::size_t>(percent / 100.0 * static_cast<double>(cells));
    middle = "  [" + std::string(filled, '#') + std::string(cells - filled, '-') + "] ";
  }
  std::size_t fixed = columns(position) + columns(number) + eta.size();
  if (fixed + middle.size() + min_name > room) {
    fixed -= eta.size();
    eta.clear();
  }
  const std::size_t used = fixed + middle.size();
  std::string line = std::string(position) + shorten(name, used < room ? room - used : 0) + middle + number + eta;
  if (columns(line) > room) line = std::string(head(line, room));
  return line;
}

std::string summary_line(const Totals& totals, double elapsed_seconds) {
  std::string line = "Converted " + std::to_string(totals.converted) + ", failed " + std::to_string(totals.failed) +
                     ", canceled " + std::to_string(totals.canceled);
  if (totals.not_converted > 0) line += ", not converted " + std::to_string(totals.not_converted);
  return line + " in " + format_duration(elapsed_seconds) + "\n";
}

Reporter::Reporter(std::size_t file_count, Mode mode, Output output)
    : file_count_(file_count), mode_(mode), output_(std::move(output)) {}

Totals Reporter::totals() const {
  Totals t{converted_.load(), failed_.load(), canceled_.load(), 0};
  t.not_converted = file_count_ - std::min(file_count_, finished_.load());
  return t;
}

void Reporter::out(std::string_view text) {
  if (!broken_.load() && !output_.out(text)) broken_.store(true);
}

void Reporter::err(std::string_view text) { output_.err(text); }

std::string Reporter::position() const {
  return "[" + std::to_string(finished_.load() + 1) + "/" + std::to_string(file_count_) + "] ";
}

void Reporter::on_event(std::string_view name, std::string_view payload) {
  {
    std::lock_guard lock(mutex_);
    if (mode_ == Mode::json) {
      std::string line = "{\"event\":" + nlohmann::json(std::string(name)).dump() + ",\"payload\":";
      line.append(payload);
      line += "}\n";
      out(line);
    }
    nlohmann::json decoded = nlohmann::json::parse(payload, nullptr, false);
    if (!decoded.is_discarded()) show(name, decoded);
  }
  if (name == "batch_done") done_.store(true);
}

void Reporter::show(std::string_view name, const nlohmann::json& payload) {
  if (name == "file_done") {
    const std::string status = payload.value("status", "failed");
    if (status == "success") ++converted_;
    else if (status == "canceled") ++canceled_;
    else ++failed_;
  }
  if (mode_ == Mode::json) {
    if (name == "file_done") ++finished_;
    return;
  }
  // An error's lines run up to the next event that is not a log line.
  if (name != "log") in_error_tail_ = false;
  if (name == "file_started" && payload.is_string()) {
    file_start_ = last_plain_line_ = Clock::now();
    current_path_ = payload.get<std::string>();
    current_name_ = display_name(current_path_);
    next_plain_step_ = 1;
    last_percent_ = 0;
    file_running_ = true;
    if (mode_ == Mode::terminal) draw_live(0);
  } else if (name == "progress") {
    const double percent = payload.value("percent", 0.0);
    last_percent_ = percent;
    if (mode_ == Mode::terminal) draw_live(percent);
    else progress_line(percent);
  } else if (name == "file_done") {
    file_running_ = false;
    const std::string status = payload.value("status", "failed");
    const std::string path = payload.value("input_path", "");
    const std::string label = status == "success" ? "done" : status;
    // A failed file says why, in the engine's plain words.
    const std::string reason = payload.contains("reason") && payload["reason"].is_string()
                                   ? " (" + payload["reason"].get<std::string>() + ")"
                                   : "";
    if (mode_ == Mode::terminal) {
      std::string line = output_.line_control ? "\r\x1b[K" : (line_open_ ? "\n" : "");
      line += position() + display_name(path) + "  ";
      if (output_.colours) line += (status == "success" ? "\x1b[32m" : "\x1b[31m") + label + "\x1b[0m";
      else line += label;
      out(line + reason + "\n");
      line_open_ = false;
    } else {
      out(position() + path + ": " + label + reason + "\n");
    }
    ++finished_;
  } else if (name == "log" && payload.is_string()) {
    // Errors, skips and the encoder's error tail go to standard error; the
    // other lines are already told by the status lines.
    const std::string line = payload.get<std::string>();
    if (line.rfind("[ERROR]", 0) == 0 || line.find("] [SKIP] ") != std::string::npos) in_error_tail_ = true;
    // A warning stands alone, on standard error too.
    if (line.rfind("[WARN]", 0) == 0) {
      if (line_open_) {
        out(output_.line_control ? "\r\x1b[K" : "\n");
        line_open_ = false;
      }
      err(line + "\n");
      return;
    }
    if (in_error_tail_) {
      if (line_open_) {
        out(output_.line_control ? "\r\x1b[K" : "\n");
        line_open_ = false;
      }
      err(line + "\n");
    }
  }
}

void Reporter::draw_live(double percent) {
  std::optional<double> left;
  if (percent >= 1) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - file_start_).count();
    left = elapsed * 100.0 / percent - elapsed;
  }
  const std::string line = live_line(position(), current_name_, percent, left, output_.width());
  // Without line control the line is redrawn over itself, padded to the width.
  const auto room = static_cast<std::size_t>(std::max(output_.width(), 2) - 1);
  const std::size_t used = columns(line);
  out(output_.line_control ? "\r\x1b[K" + line : "\r" + line + std::string(used < room ? room - used : 0, ' '));
  line_open_ = true;
}

void Reporter::progress_line(double percent) {
  const auto now = Clock::now();
  const int tenth = static_cast<int>(std::clamp(percent, 0.0, 100.0) / 10.0);
  if (tenth < next_plain_step_ && now - last_plain_line_ < kPlainLineInterval) return;
  next_plain_step_ = tenth + 1;
  last_plain_line_ = now;
  char number[8];
  std::snprintf(number, sizeof number, "%.0f%%", std::floor(std::clamp(percent, 0.0, 100.0)));
  out(position() + current_path_ + ": " + number + "\n");
}

void Reporter::finish_line_if_free() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !line_open_) return;
  out("\n");
  line_open_ = false;
}

void Reporter::redraw_if_free() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || mode_ != Mode::terminal || !file_running_) return;
  draw_live(last_percent_);
}

void Reporter::print_summary() {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::json) return;
  const double elapsed = std::chrono::duration<double>(Clock::now() - batch_start_).count();
  out(summary_line(totals(), elapsed));
}

}  // namespace mivora::cli
