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

// The id at the very start of a message written as {"id": n, ...}: read
// without parsing the rest, which may be too large to parse.
std::optional<std::uint64_t> leading_id(std::string_view text) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  };
  auto expect = [&](std::string_view word) {
    skip_space();
    if (text.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
  };
  if (!expect("{") || !expect("\"id\"") || !expect(":")) return std::nullopt;
  skip_space();
  std::uint64_t id = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 20; ++at, ++digits) {
    const std::uint64_t next = id * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (next / 10 != id) return std::nullopt;  // past 2^64
    id = next;
  }
  skip_space();
  if (digits == 0 || id == 0 || at >= text.size() || (text[at] != ',' && text[at] != '}')) return std::nullopt;
  return id;
}

PageMessage refused(std::optional<std::uint64_t> id, std::string_view error) {
  if (!id) return {};
  return {PageMessage::Kind::refused, *id, {}, std::string(error), {}};
}

}  // namespace

PageMessage read_page_message(std::string_view source, std::optional<std::string_view> text, std::string_view as_json) {
  if (!is_page_source(source)) return {};
  if (!text) {
    if (as_json.size() > kPageMessageLimit) return refused(leading_id(as_json), kTooLargeError);
    return refused(id_of(json::parse(as_json, nullptr, false)), kNotTextError);
  }
  if (text->size() > kPageMessageLimit) return refused(leading_id(*text), kTooLargeError);
  const json message = json::parse(*text, nullptr, false);
  const auto id = id_of(message);
  if (!id) {
    const bool drop = message.is_object() && !message.contains("id") && message.contains("drop") &&
                      message["drop"].is_boolean() && message["drop"].get<bool>();
    PageMessage read{drop ? PageMessage::Kind::drop : PageMessage::Kind::ignored, 0, {}, {}, {}};
    // The names of dropped files the web view would not hand over, as the
    // page knows them; anything else under "refused" is no name.
    if (const auto names = drop ? message.find("refused") : message.end(); drop && names != message.end() && names->is_array()) {
      for (const auto& name : *names) {
        if (name.is_string()) read.refused_names.push_back(name.get<std::string>());
      }
    }
    return read;
  }
  json envelope = {{"mainFrame", true}, {"url", source}};
  const auto request = message.find("request");
  // Without a request text the envelope lacks one, which decode_invocation
  // answers as "not a message of the bridge".
  if (request != message.end() && request->is_string()) envelope["request"] = *request;
  return {PageMessage::Kind::call, *id, dumped(envelope), {}, {}};
}

bool is_page_source(std::string_view source) { return same_origin(source, kWebView2Origin); }

std::optional<std::string> envelope_for_page_message(std::string_view message_text, std::string_view source) {
  auto message = read_page_message(source, message_text, {});
  if (message.kind != PageMessage::Kind::call) return std::nullopt;
  return std::move(message.envelope);
}

std::optional<std::uint64_t> page_message_id(std::string_view message_text) {
  return id_of(json::parse(message_text, nullptr, false));
}

bool is_drop_message(std::string_view message_text) {
  return read_page_message(kWebView2Origin, message_text, {}).kind == PageMessage::Kind::drop;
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
