#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mivora::shell {

// Reading one key of an operation's argument object. A missing key (or null)
// gives nullopt; a value of another type throws ArgError naming the key.
struct ArgError {
  std::string text;
};
std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view op, const char* key);
std::optional<bool> bool_arg(const nlohmann::json& args, std::string_view op, const char* key);
std::string required_string_arg(const nlohmann::json& args, std::string_view op, const char* key);

// The text of an argument error: "invalid args `KEY` for command `OP`: REASON".
std::string arg_error_text(std::string_view op, std::string_view key, std::string_view reason);

}  // namespace mivora::shell
