#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mivora::shell {

// What a batch came to, counted from the engine's events as they pass.
struct BatchTally {
  std::size_t converted = 0;
  std::size_t failed = 0;
  std::size_t canceled = 0;
};

// A desktop notification.
struct Notice {
  std::string title;
  std::string body;
};

// Counts one engine event into `tally`. `file_done` counts its status;
// `batch_done` returns the batch's notice ("Batch complete", with how many
// files were converted, failed and canceled) and starts a new tally. Every
// other event, and a payload that cannot be read, changes nothing.
std::optional<Notice> tally_event(BatchTally& tally, std::string_view event, std::string_view payload_json);

}  // namespace mivora::shell
