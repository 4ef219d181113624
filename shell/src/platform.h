#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace mivora::shell {

// The answer to one invocation: a JSON value, or an error text.
struct Reply {
  nlohmann::json value;
  std::optional<std::string> error;

  static Reply ok(nlohmann::json v = nullptr) { return {std::move(v), std::nullopt}; }
  static Reply fail(std::string text) { return {nullptr, std::move(text)}; }
};

// Called exactly once, on the main thread.
using ReplyFn = std::function<void(Reply)>;

// The dialog service. Each shows its dialog over `parent` without blocking the
// main loop and answers when the user is done. Argument errors throw ArgError.
void dialog_open(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);
void dialog_save(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);
void dialog_message(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);

// The opener service.
void opener_open_url(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);
void opener_reveal_item_in_dir(GtkWindow* parent, const nlohmann::json& args, ReplyFn done);

}  // namespace mivora::shell
