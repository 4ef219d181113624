#include "webview2_messages.h"

#include <nlohmann/json.hpp>

#include "grant.h"

namespace mivora::shell {

namespace {

using nlohmann::json;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::optional<std::uint64_t> id_of(const json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto it = message.find("id");
  if (it == message.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto id = it->get<std::uint64_t>();
    if (id > 0) return id;
  }
  return std::nullopt;  // zero, negative, or not a whole number
}

}  // namespace

bool is_page_source(std::string_view source) { return same_origin(source, kWebView2Origin); }

std::optional<std::string> envelope_for_page_message(std::string_view message_text, std::string_view source) {
  if (!is_page_source(source)) return std::nullopt;
  const json message = json::parse(message_text, nullptr, false);
  if (!id_of(message)) return std::nullopt;
  json envelope = {{"mainFrame", true}, {"url", source}};
  const auto request = message.find("request");
  // Without a request text the envelope lacks one, which decode_invocation
  // answers as "not a message of the bridge".
  if (request != message.end() && request->is_string()) envelope["request"] = *request;
  return dumped(envelope);
}

std::optional<std::uint64_t> page_message_id(std::string_view message_text) {
  return id_of(json::parse(message_text, nullptr, false));
}

bool is_drop_message(std::string_view message_text) {
  const json message = json::parse(message_text, nullptr, false);
  if (!message.is_object() || message.contains("id")) return false;
  const auto drop = message.find("drop");
  return drop != message.end() && drop->is_boolean() && drop->get<bool>();
}

std::string reply_message(std::uint64_t id, const Reply& reply) {
  json answer = {{"id", id}};
  if (reply.error) {
    answer["error"] = *reply.error;
  } else {
    answer["ok"] = reply.value;
  }
  return dumped(json{{"reply", std::move(answer)}});
}

std::string events_message(std::string_view delivery_text) {
  if (delivery_text.empty()) return {};
  // The events are already JSON text; they go in as they are.
  return "{\"events\":" + std::string(delivery_text) + '}';
}

}  // namespace mivora::shell
