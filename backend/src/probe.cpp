#include "mivora/probe.h"

#include <algorithm>

#include "mivora/process.h"
#include "text.h"

namespace mivora {
namespace {

// What one line of the report says about the length.
enum class Verdict { passed_over, found, nothing };

Verdict read_line(std::string_view raw_line, double& length) {
  // "Duration:" is plain ASCII, which decoding never makes or breaks.
  if (raw_line.find("Duration:") == std::string_view::npos) return Verdict::passed_over;
  const std::string decoded = utf8_lossy(raw_line);
  const std::string_view line = decoded;
  std::string_view value = trim(line.substr(line.find("Duration:") + 9));
  value = trim(value.substr(0, value.find(',')));

  std::string_view parts[3];
  size_t count = 0;
  for (;;) {
    if (count == 3) return Verdict::passed_over;  // a fourth part
    const size_t colon = value.find(':');
    parts[count++] = value.substr(0, colon);
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  if (count != 3) return Verdict::passed_over;

  double number[3];
  for (size_t i = 0; i < 3; ++i) {
    const auto parsed = parse_decimal(trim(parts[i]));
    if (!parsed) return Verdict::nothing;
    number[i] = *parsed;
  }
  length = number[0] * 3600 + number[1] * 60 + number[2];
  return Verdict::found;
}

// The kind of stream a line of the report lists: "  Stream #0:1[0x2](und):
// Audio: aac (LC) ...". Counted by the word after the stream's label.
void count_stream(std::string_view line, MediaReport& report) {
  const size_t at = line.find("Stream #");
  if (at == std::string_view::npos || !trim(line.substr(0, at)).empty()) return;
  const size_t label_end = line.find(": ", at);
  if (label_end == std::string_view::npos) return;
  const std::string_view rest = line.substr(label_end + 2);
  const std::string_view kind = rest.substr(0, rest.find(':'));
  if (kind == "Video") {
    ++report.video;
  } else if (kind == "Audio") {
    ++report.audio;
  } else if (kind == "Subtitle" || kind == "Data" || kind == "Attachment") {
    ++report.other;
  }
}

// Reads the report as it arrives and keeps only what can still matter: the
// unfinished last line. A line longer than the line reader's limit is dropped
// whole, as everywhere else.
class ReportScanner {
 public:
  void feed(std::string_view data) {
    pending_.append(data);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (overlong_) {
        overlong_ = false;
        continue;
      }
      size_t end = nl;
      if (end > start && pending_[end - 1] == '\r') --end;
      take(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
    if (pending_.size() > LineReader::kMaxLineBytes) {
      pending_.clear();
      overlong_ = true;
    }
  }

  MediaReport finish() {
    if (!overlong_ && !pending_.empty()) take(pending_);
    pending_.clear();
    return report_;
  }

 private:
  void take(std::string_view line) {
    count_stream(line, report_);
    if (line.find("misdetection possible") != std::string_view::npos) report_.format_guessed = true;
    if (decided_) return;
    double length = 0;
    const Verdict verdict = read_line(line, length);
    if (verdict == Verdict::passed_over) return;
    decided_ = true;
    if (verdict == Verdict::found) report_.duration = length;
  }

  std::string pending_;
  bool overlong_ = false;  // dropping the rest of an overlong line
  bool decided_ = false;   // the first usable "Duration:" line was seen
  MediaReport report_;
};

}  // namespace

MediaReport parse_report(std::string_view report) {
  ReportScanner scanner;
  scanner.feed(report);
  return scanner.finish();
}

std::optional<double> parse_duration(std::string_view report) { return parse_report(report).duration; }

std::optional<double> probe_duration(const std::string& encoder_path, const std::string& input_path,
                                     std::chrono::milliseconds timeout, const std::function<bool()>& abandon) {
  return probe_media(encoder_path, input_path, timeout, abandon).duration;
}

MediaReport probe_media(const std::string& encoder_path, const std::string& path, std::chrono::milliseconds timeout,
                        const std::function<bool()>& abandon) {
  Process process;
  const std::vector<std::string> args = {"-hide_banner", "-i", "file:" + path};
  if (Process::spawn(encoder_path, args, {Stdio::null_device, Stdio::null_device, Stdio::pipe}, process)) {
    return {};
  }

  // Drain standard error until it ends, but never longer than the timeout: a
  // FIFO or a stalled network share must not hang the batch. A caller that may
  // abandon the probe is asked between short waits.
  using namespace std::chrono_literals;
  Pipe err = process.take_stderr();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ReportScanner scanner;
  bool complete = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (abandon && abandon())) break;
    if (abandon) left = std::min(left, std::chrono::milliseconds(50ms));
    char buffer[8192];
    const std::ptrdiff_t n = err.read(buffer, sizeof buffer, left);
    if (n == Pipe::kTimedOut) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    scanner.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  err.close();
  if (!complete) {
    process.kill();
    process.wait();
    return {};
  }
  process.wait();
  MediaReport report = scanner.finish();
  report.complete = true;
  return report;
}

}  // namespace mivora
