/*
 * Turns a command name and its JSON arguments into work on the shared AppState. Arguments are
 * decoded before anything is changed, and the reply is empty on success or carries an error text.
 * A batch runs on its own detached thread, so cancels and removals reach it through AppState: an
 * atomic flag, plus the encoder slot and the removed paths, each under its own mutex.
 */
#include "mivora/commands.h"

#include <system_error>
#include <thread>

#include "mivora/batch.h"

namespace mivora {
namespace {

using nlohmann::json;

// Decodes one argument, or explains why it cannot be decoded.
template <typename T>
std::optional<std::string> decode(const json& args, const std::string& key, std::string_view command, T& out) {
  const auto prefix = "invalid args `" + key + "` for command `" + std::string(command) + "`: ";
  if (!args.is_object() || !args.contains(key)) {
    // A missing "path" gives "invalid args `path` for command `remove_from_queue`: command
    // remove_from_queue missing required key path".
    return prefix + "command " + std::string(command) + " missing required key " + key;
  }
  try {
    args.at(key).get_to(out);
  } catch (const json::exception& e) {
    return prefix + e.what();
  }
  return std::nullopt;
}

}  // namespace

CommandReply start_batch(const std::shared_ptr<AppState>& state, const EventSink& sink,
                         std::vector<std::string> files, std::string output_dir, std::string_view target) {
  // Two workers would share the encoder slot and the removals, so one batch at
  // a time; the page never starts a second while one runs.
  bool expected = false;
  // Test and claim are one atomic step, so two simultaneous calls cannot both pass.
  if (!state->batch_running.compare_exchange_strong(expected, true)) {
    return {"A batch is already running."};
  }
  BatchJob job{std::move(files), std::move(output_dir), preset_for_target(target), state, sink};
  try {
    std::thread(run_batch, std::move(job)).detach();
  } catch (const std::system_error& e) {
    // No worker exists to end this batch; a flag left set would refuse every later start.
    state->batch_running.store(false);
    return {std::string("Could not start the batch: ") + e.what()};
  }
  return {};
}

void cancel_current(AppState& state) {
  // Set before the lock is taken: convert_file fills the slot and then checks this flag under the
  // same mutex, so an encoder starting right now is killed by one side or the other.
  state.cancel_requested.exchange(true);
  std::lock_guard lock(state.encoder_mutex);
  if (state.current_encoder) state.current_encoder->kill();
}

void remove_from_queue(AppState& state, std::string path) {
  std::lock_guard lock(state.removed_mutex);
  state.removed_paths.insert(std::move(path));
}

std::optional<CommandReply> invoke_command(std::string_view name, const nlohmann::json& args,
                                           const std::shared_ptr<AppState>& state, const EventSink& sink) {
  if (name == "start_batch") {
    std::vector<std::string> files;
    std::string output_dir, preset;
    if (auto error = decode(args, "files", name, files)) return CommandReply{std::move(error)};
    if (auto error = decode(args, "outputDir", name, output_dir)) return CommandReply{std::move(error)};
    if (auto error = decode(args, "preset", name, preset)) return CommandReply{std::move(error)};
    return start_batch(state, sink, std::move(files), std::move(output_dir), preset);
  }
  if (name == "cancel_current") {
    cancel_current(*state);
    return CommandReply{};
  }
  if (name == "remove_from_queue") {
    std::string path;
    if (auto error = decode(args, "path", name, path)) return CommandReply{std::move(error)};
    remove_from_queue(*state, std::move(path));
    return CommandReply{};
  }
  // An unknown name, as distinct from a known command that failed.
  return std::nullopt;
}

}  // namespace mivora
