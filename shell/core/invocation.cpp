/*
 * Turns the bridge's message text into an Invocation, and a Reply back into text. Decoding goes
 * through two layers of JSON, the script's envelope and the page's request held in it as a string,
 * and the first failed check returns its error text. A call that passes carries the operation
 * found in the table, so dispatch() need not look up the name again.
 */
#include "invocation.h"

#include "grant.h"

namespace mivora::shell {

using nlohmann::json;

Decoded decode_invocation(std::string_view message, std::string_view app_origin, std::string_view view_uri) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next check.
  const json envelope = json::parse(message, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("mainFrame") || !envelope["mainFrame"].is_boolean() ||
      !envelope.contains("url") || !envelope["url"].is_string() || !envelope.contains("request") ||
      !envelope["request"].is_string()) {
    return {std::nullopt, "invalid invocation: not a message of the bridge"};
  }
  json request = json::parse(envelope["request"].get<std::string>(), nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return {std::nullopt, "invalid invocation: expected {cmd, args}"};
  }
  std::string cmd = request["cmd"].get<std::string>();

  const bool from_app = envelope["mainFrame"].get<bool>() &&
                        same_origin(envelope["url"].get<std::string>(), app_origin) && same_origin(view_uri, app_origin);
  if (!from_app) return {std::nullopt, not_allowed_text(cmd)};

  const OperationEntry* entry = find_operation(cmd);
  if (entry == nullptr) return {std::nullopt, not_found_text(cmd)};
  // The second test also guards the dereference of `operation` below.
  if (entry->access == Access::refused || !entry->operation) return {std::nullopt, not_allowed_text(cmd)};

  // Missing args count as an empty object, but an explicit null is refused as "got null".
  json args = request.contains("args") ? std::move(request["args"]) : json::object();
  if (!args.is_object()) {
    return {std::nullopt, "invalid args for command `" + cmd + "`: expected an object, got " + args.type_name()};
  }
  return {Invocation{std::move(cmd), *entry->operation, entry->access, std::move(args)}, {}};
}

std::string reply_text(const Reply& reply) {
  const json envelope = reply.error ? json{{"error", *reply.error}} : json{{"ok", reply.value}};
  // Replacing invalid UTF-8 keeps dump() from throwing, so the page still gets its reply.
  return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace mivora::shell
