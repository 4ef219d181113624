#include "batch_progress.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>

#include <nlohmann/json.hpp>

namespace mivora::shell {

void BatchProgress::begin() {
  running_ = true;
  failed_ = false;
  finished_ = false;
  files_ = std::max<std::size_t>(expected_, 1);
  done_ = 0;
  current_percent_ = 0;
}

void BatchProgress::on_event(std::string_view name, std::string_view payload_json) {
  if (name == "log") return;
  if (name == "batch_done") {
    if (running_) finished_ = true;
    running_ = false;
    return;
  }
  if (name != "file_started" && name != "progress" && name != "file_done") return;
  if (!running_) begin();
  if (name == "file_started") {
    current_percent_ = 0;
    return;
  }
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_object()) return;
  if (name == "progress") {
    const auto percent = payload.find("percent");
    if (percent != payload.end() && percent->is_number()) {
      current_percent_ = std::clamp(percent->get<double>(), 0.0, 100.0);
    }
    return;
  }
  ++done_;
  files_ = std::max(files_, done_);
  current_percent_ = 0;
  const auto status = payload.find("status");
  if (status != payload.end() && *status == "failed") failed_ = true;
}

std::uint64_t BatchProgress::completed() const {
  if (!running_) return 0;
  const auto value = done_ * 100 + static_cast<std::uint64_t>(std::lround(current_percent_));
  return std::min<std::uint64_t>(value, total());
}

std::uint64_t BatchProgress::total() const { return running_ ? files_ * 100 : 0; }

bool BatchProgress::take_finished() { return std::exchange(finished_, false); }

}  // namespace mivora::shell
