#include "mivora/probe.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

// The fields of a stream's description, split at the commas that are not
// inside parentheses or brackets: "yuv420p(tv, bt709, progressive)" is one.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0) {
      fields.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  fields.push_back(trim(text.substr(start)));
  return fields;
}

// A whole decimal number without sign.
std::optional<int> parse_count(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "25", "29.97", "1k", "90k" (the report writes whole thousands so).
std::optional<double> parse_rate(std::string_view text) {
  double scale = 1;
  if (!text.empty() && text.back() == 'k') {
    scale = 1000;
    text.remove_suffix(1);
  }
  const auto value = parse_decimal(text);
  if (!value || *value <= 0 || *value > 1e9) return std::nullopt;
  return *value * scale;
}

// "SAR 16:15" at the start of `text`: the pixel shape, when it is a sane one.
bool parse_sar(std::string_view text, int& num, int& den) {
  if (text.substr(0, 4) != "SAR ") return false;
  text.remove_prefix(4);
  const size_t colon = text.find(':');
  const size_t end = text.find(' ');
  if (colon == std::string_view::npos || (end != std::string_view::npos && end < colon)) return false;
  const auto n = parse_count(text.substr(0, colon));
  const auto d = parse_count(text.substr(colon + 1, end == std::string_view::npos ? end : end - colon - 1));
  if (!n || !d || *n == 0 || *d == 0) return false;
  num = *n;
  den = *d;
  return true;
}

// "1080x720 [SAR 1:1 DAR 3:2]": the stored size, and the codec's pixel shape.
bool parse_size(std::string_view field, PictureFacts& picture) {
  const size_t x = field.find('x');
  if (x == std::string_view::npos) return false;
  const size_t end = field.find(' ');
  const auto w = parse_count(field.substr(0, x));
  const auto h = parse_count(field.substr(x + 1, end == std::string_view::npos ? end : end - x - 1));
  if (!w || !h) return false;
  picture.width = *w;
  picture.height = *h;
  const size_t bracket = field.find("[SAR ");
  if (bracket != std::string_view::npos) parse_sar(field.substr(bracket + 1), picture.sar_num, picture.sar_den);
  return true;
}

// What the description of a picture stream tells: "h264 (High) (avc1 /
// 0x31637661), yuv420p(tv, top first), 1440x1080 [SAR 4:3 DAR 16:9], 25 fps,
// 50 tbr, 90k tbn". The first field is the codec.
PictureFacts read_picture(std::string_view description) {
  PictureFacts picture;
  const auto fields = fields_of(description);
  bool sized = false;
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    const auto ends_with = [&](std::string_view suffix) {
      return field.size() > suffix.size() && field.substr(field.size() - suffix.size()) == suffix;
    };
    if (!sized && parse_size(field, picture)) {
      sized = true;
    } else if (parse_sar(field, picture.sar_num, picture.sar_den)) {
      // the stream's own pixel shape, written after the codec's when they differ
    } else if (ends_with(" fps")) {
      picture.fps = parse_rate(field.substr(0, field.size() - 4)).value_or(0);
    } else if (ends_with(" tbr")) {
      picture.tbr = parse_rate(field.substr(0, field.size() - 4)).value_or(0);
    } else if (i == 1) {
      // The pixel format, with the field order among its details.
      for (const std::string_view order : {"top first", "bottom first", "top coded first", "bottom coded first"}) {
        if (field.find(order) != std::string_view::npos) picture.interlaced = true;
      }
    }
  }
  // DV of standard definition is interlaced by its format; its report names no
  // field order.
  if (description.substr(0, 8) == "dvvideo," && (picture.height == 480 || picture.height == 576)) {
    picture.interlaced = true;
  }
  return picture;
}

// Streams past this number are counted but not listed in `kinds`.
constexpr size_t kMaxListedStreams = 1024;

// A line of the report that lists a stream: "  Stream #0:1[0x2](und): Audio:
// aac (LC) ...". Counted by the word after the stream's label. Returns
// whether it was the picture stream the report's facts are taken from.
bool count_stream(std::string_view line, MediaReport& report) {
  const size_t at = line.find("Stream #");
  if (at == std::string_view::npos || !trim(line.substr(0, at)).empty()) return false;
  const size_t label_end = line.find(": ", at);
  if (label_end == std::string_view::npos) return false;
  const std::string_view rest = line.substr(label_end + 2);
  const size_t colon = rest.find(':');
  const std::string_view kind = rest.substr(0, colon);
  const std::string_view description = colon == std::string_view::npos ? std::string_view() : trim(rest.substr(colon + 1));
  const bool unknown_codec = description.substr(0, 5) == "none " || description == "none";

  StreamKind listed = StreamKind::other;
  bool picture = false;
  if (kind == "Video") {
    if (line.find("(attached pic)") != std::string_view::npos) {
      ++report.covers;
      listed = StreamKind::cover;
    } else {
      ++report.video;
      listed = StreamKind::video;
      if (unknown_codec) ++report.unreadable_video;
      if (!report.picture && !unknown_codec) {
        report.picture = read_picture(description);
        picture = true;
      }
    }
  } else if (kind == "Audio") {
    ++report.audio;
    listed = StreamKind::audio;
    if (unknown_codec) ++report.unreadable_audio;
  } else if (kind == "Subtitle" || kind == "Data" || kind == "Attachment") {
    ++report.other;
  } else {
    return false;
  }

  // "#0:1[0x2](und)": the stream's number after the input's.
  std::string_view label = line.substr(at + 8, label_end - at - 8);
  const size_t number_at = label.find(':');
  if (number_at != std::string_view::npos) {
    label.remove_prefix(number_at + 1);
    size_t digits = 0;
    while (digits < label.size() && label[digits] >= '0' && label[digits] <= '9') ++digits;
    const auto number = parse_count(label.substr(0, digits));
    if (number && static_cast<size_t>(*number) < kMaxListedStreams) {
      if (report.kinds.size() <= static_cast<size_t>(*number)) report.kinds.resize(*number + 1, StreamKind::other);
      report.kinds[*number] = listed;
    }
  }
  return picture;
}

// "      displaymatrix: rotation of -90.00 degrees", under the stream it turns.
void read_rotation(std::string_view line, PictureFacts& picture) {
  constexpr std::string_view key = "displaymatrix: rotation of ";
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return;
  std::string_view value = line.substr(at + key.size());
  value = value.substr(0, value.find(' '));
  if (const auto degrees = parse_decimal(value)) picture.rotation = static_cast<int>(std::lround(*degrees));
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
    if (line.find("Stream #") != std::string_view::npos) {
      in_picture_ = count_stream(line, report_);
    } else if (in_picture_) {
      read_rotation(line, *report_.picture);
    }
    if (line.find("misdetection possible") != std::string_view::npos) report_.format_guessed = true;
    if (decided_) return;
    double length = 0;
    const Verdict verdict = read_line(line, length);
    if (verdict == Verdict::passed_over) return;
    decided_ = true;
    if (verdict != Verdict::found) return;
    // The encoder works the bit rate out from the file's size when the file
    // does not state one: under 1 kb/s over the length claimed, no picture or
    // sound is that small, and the length cannot be true (a fragmented file
    // whose header claims hours).
    if (line.find("bitrate: 0 kb/s") != std::string_view::npos) {
      report_.length_doubtful = true;
    } else {
      report_.duration = length;
    }
  }

  std::string pending_;
  bool overlong_ = false;  // dropping the rest of an overlong line
  bool decided_ = false;   // the first usable "Duration:" line was seen
  bool in_picture_ = false;  // the lines under the picture stream's line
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
