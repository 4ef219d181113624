#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mivora/app_state.h"
#include "mivora/event_sink.h"

namespace mivora {

// The three application commands the page may invoke.
inline constexpr std::string_view kCommandNames[] = {"start_batch", "cancel_current", "remove_from_queue"};

// A command's reply: JSON null on success, or an error text.
struct CommandReply {
  std::optional<std::string> error;  // set when the command failed
  bool ok() const { return !error.has_value(); }
};

// Runs the application command `name` with the JSON argument object `args`.
// Returns nullopt when `name` is not one of the three commands (the caller
// answers it with its own not-found error). Safe to call from any thread;
// cancel_current may block while the encoder is being waited for.
std::optional<CommandReply> invoke_command(std::string_view name, const nlohmann::json& args,
                                           const std::shared_ptr<AppState>& state, const EventSink& sink);

// The handlers themselves, after argument decoding.
CommandReply start_batch(const std::shared_ptr<AppState>& state, const EventSink& sink,
                         std::vector<std::string> files, std::string output_dir, std::string_view target);
void cancel_current(AppState& state);
void remove_from_queue(AppState& state, std::string path);

}  // namespace mivora
