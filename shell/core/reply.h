#pragma once

#include <functional>
#include <optional>
#include <string>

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

}  // namespace mivora::shell
