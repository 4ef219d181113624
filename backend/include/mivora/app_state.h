#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "mivora/process.h"

namespace mivora {

// The backend's one shared state for the whole process. Each mutex guards only
// its own field and no code holds both at once.
struct AppState {
  // The encoder process of the file being converted, so that a cancel can reach
  // it. Guarded by encoder_mutex.
  std::mutex encoder_mutex;
  std::optional<Process> current_encoder;

  // Paths the user removed while a batch runs. Guarded by removed_mutex.
  std::mutex removed_mutex;
  std::set<std::string> removed_paths;

  // A request to cancel the file that is being converted.
  std::atomic<bool> cancel_requested{false};

  // Whether a batch worker is running; start_batch refuses a second batch.
  std::atomic<bool> batch_running{false};
};

// Whether `path` was removed from the running batch; one short lock.
inline bool is_removed(AppState& state, const std::string& path) {
  std::lock_guard lock(state.removed_mutex);
  return state.removed_paths.count(path) != 0;
}

}  // namespace mivora
