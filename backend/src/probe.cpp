#include "mivora/probe.h"

#include <algorithm>

#include "mivora/process.h"
#include "text.h"

namespace mivora {

std::optional<double> parse_duration(std::string_view report) {
  const std::string text = utf8_lossy(report);
  for (const std::string_view line : split_lines(text)) {
    const size_t at = line.find("Duration:");
    if (at == std::string_view::npos) continue;
    std::string_view value = trim(line.substr(at + 9));
    value = trim(value.substr(0, value.find(',')));

    std::string_view parts[3];
    size_t count = 0;
    bool too_many = false;
    for (;;) {
      const size_t colon = value.find(':');
      if (count == 3) {
        too_many = true;
        break;
      }
      parts[count++] = value.substr(0, colon);
      if (colon == std::string_view::npos) break;
      value.remove_prefix(colon + 1);
    }
    if (too_many || count != 3) continue;

    double number[3];
    for (size_t i = 0; i < 3; ++i) {
      const auto parsed = parse_decimal(trim(parts[i]));
      if (!parsed) return std::nullopt;
      number[i] = *parsed;
    }
    return number[0] * 3600 + number[1] * 60 + number[2];
  }
  return std::nullopt;
}

std::optional<double> probe_duration(const std::string& encoder_path, const std::string& input_path,
                                     std::chrono::milliseconds timeout, const std::function<bool()>& abandon) {
  Process process;
  const std::vector<std::string> args = {"-hide_banner", "-i", "file:" + input_path};
  if (Process::spawn(encoder_path, args, {Stdio::null_device, Stdio::null_device, Stdio::pipe}, process)) {
    return std::nullopt;
  }

  // Collect standard error until it ends, but never longer than the timeout: a
  // FIFO or a stalled network share must not hang the batch. A caller that may
  // abandon the probe is asked between short waits.
  using namespace std::chrono_literals;
  Pipe err = process.take_stderr();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string report;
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
    report.append(buffer, static_cast<std::size_t>(n));
  }
  err.close();
  if (!complete) {
    process.kill();
    process.wait();
    return std::nullopt;
  }
  process.wait();
  return parse_duration(report);
}

}  // namespace mivora
