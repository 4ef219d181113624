#include "arguments.h"

namespace mivora::shell {

std::string arg_error_text(std::string_view op, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: " + std::string(reason);
}

std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view op, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ArgError{arg_error_text(op, key, std::string("expected a string, got ") + it->type_name())};
  return it->get<std::string>();
}

std::optional<bool> bool_arg(const nlohmann::json& args, std::string_view op, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    throw ArgError{arg_error_text(op, key, std::string("expected a boolean, got ") + it->type_name())};
  }
  return it->get<bool>();
}

std::string required_string_arg(const nlohmann::json& args, std::string_view op, const char* key) {
  auto value = string_arg(args, op, key);
  if (!value) throw ArgError{arg_error_text(op, key, "command " + std::string(op) + " missing required key " + key)};
  return *value;
}

}  // namespace mivora::shell
