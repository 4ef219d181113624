#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "invocation.h"
#include "page_events.h"
#include "reply.h"

namespace mivora::shell {

// What a host does for the operations that need its platform. Each answers
// through `done` (at once or later, on the UI thread) and may throw ArgError.
struct PlatformOps {
  std::function<void(Invocation, ReplyFn)> run_command;  // the engine's commands
  std::function<void(const nlohmann::json&, ReplyFn)> dialog_open;
  std::function<void(const nlohmann::json&, ReplyFn)> dialog_save;
  std::function<void(const nlohmann::json&, ReplyFn)> dialog_message;
  std::function<void(const nlohmann::json&, ReplyFn)> open_url;
  std::function<void(const nlohmann::json&, ReplyFn)> reveal_item_in_dir;
  // Queues an event for the document now showing.
  std::function<void(std::string name, std::string payload_json)> emit;
  std::function<nlohmann::json()> window_title;
  std::function<nlohmann::json()> window_inner_size;
  std::function<nlohmann::json()> window_scale_factor;
  std::function<nlohmann::json()> window_is_maximized;
  std::function<nlohmann::json()> window_is_focused;
  std::function<void()> window_toggle_maximize;
  std::function<void()> toggle_devtools;
};

// Runs one decoded call: every operation of the table to its handler, the
// same for every host. The event subscriptions and the application's identity
// are answered here; the rest goes to `ops`. Throws ArgError for a wrong
// argument (the caller answers with its text).
void dispatch(const PlatformOps& ops, Subscriptions& subscriptions, Invocation call, ReplyFn done);

}  // namespace mivora::shell
