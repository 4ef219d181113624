// Command arguments of any shape: a command answers null or an error text, and
// no exception escapes. The state claims a running batch, so a start_batch
// that decodes is refused instead of converting anything.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mivora/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto state = [] {
    auto s = std::make_shared<mivora::AppState>();
    s->batch_running = true;
    return s;
  }();
  static const char* const names[] = {"start_batch", "cancel_current", "remove_from_queue", "start_batch2", ""};
  const std::string_view name = names[data[0] % std::size(names)];
  const auto args = nlohmann::json::parse(data + 1, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  std::optional<mivora::CommandReply> reply;
  try {
    reply = mivora::invoke_command(name, args, state, {});
  } catch (...) {
    std::abort();
  }
  const bool known = name == "start_batch" || name == "cancel_current" || name == "remove_from_queue";
  if (reply.has_value() != known) std::abort();
  if (reply && reply->error && reply->error->rfind("invalid args `", 0) != 0 &&
      *reply->error != "A batch is already running.") {
    std::abort();
  }
  // Removals pile up across runs; keep the set small.
  std::lock_guard lock(state->removed_mutex);
  if (state->removed_paths.size() > 1000) state->removed_paths.clear();
  return 0;
}
