#include "batch_notice.h"

#include <nlohmann/json.hpp>

namespace mivora::shell {

std::optional<Notice> tally_event(BatchTally& tally, std::string_view event, std::string_view payload_json) {
  if (event == "batch_done") {
    Notice notice{"Batch complete", std::to_string(tally.converted) + " converted, " + std::to_string(tally.failed) +
                                        " failed, " + std::to_string(tally.canceled) + " canceled"};
    tally = {};
    return notice;
  }
  if (event != "file_done") return std::nullopt;
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_object() || !payload.contains("status") || !payload["status"].is_string()) return std::nullopt;
  const auto& status = payload["status"].get_ref<const std::string&>();
  if (status == "success") ++tally.converted;
  if (status == "failed") ++tally.failed;
  if (status == "canceled") ++tally.canceled;
  return std::nullopt;
}

}  // namespace mivora::shell
