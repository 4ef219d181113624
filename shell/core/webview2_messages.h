#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reply.h"

namespace mivora::shell {

// The messages between the WebView2 host and its bridge script
// (shell/win/bridge_webview2.js).
//
// Page to host, as text (chrome.webview.postMessage):
//   a call   {"id": n, "request": "<{\"cmd\": name, \"args\": {...}}>"}, n a positive integer;
//   a drop   {"drop": true}, with the dropped files as the message's additional objects;
//            {"drop": true, "refused": [name, ...]} names the files the web view
//            would not send (the page knows their names only, not their paths).
// Host to page, as JSON (PostWebMessageAsJson), never as script text:
//   a reply  {"reply": {"id": n, "ok": value}} or {"reply": {"id": n, "error": "text"}};
//   events   {"events": [[name, payload], ...]}, in the order they were emitted.

// The page's origin in the WebView2 host: its assets, its bridge, its messages.
inline constexpr std::string_view kWebView2Origin = "http://mivora.localhost";

// Whether a message's sender (the Source the web view reports for it, never
// anything the message says) is a document of kWebView2Origin.
bool is_page_source(std::string_view source);

// The envelope for decode_invocation of a call from the top document at
// `source`: {"mainFrame": true, "url": source, "request": request}. The caller
// takes messages from the top-level view only, so the sender is the main
// frame. nullopt, and nothing is answered, when the sender is not
// is_page_source or the message carries no id to answer (page_message_id);
// a message with an id but without a request text gets an envelope that
// decode_invocation refuses, so the page hears why.
std::optional<std::string> envelope_for_page_message(std::string_view message_text, std::string_view source);

// The largest message the host reads; a larger one is refused unparsed.
inline constexpr std::size_t kPageMessageLimit = 16u * 1024 * 1024;
// The answers to a message the host cannot read, as the GTK host gives the first.
inline constexpr std::string_view kNotTextError = "invalid invocation: expected JSON text";
inline constexpr std::string_view kTooLargeError = "invalid invocation: the message is larger than 16 MiB";

// One message from the page, read once.
struct PageMessage {
  enum class Kind {
    ignored,  // not from the page, or nothing to answer: no reply
    drop,     // {"drop": true}, with `refused_names`
    call,     // `envelope` for decode_invocation, answered under `id`
    refused,  // answered under `id` with `error` at once
  };
  Kind kind = Kind::ignored;
  std::uint64_t id = 0;
  std::string envelope;
  std::string error;
  std::vector<std::string> refused_names;  // a drop's files that did not come
};

// Reads a message from `source` (the sender as the web view reports it).
// `text` is the message when it is text; otherwise nullopt, and `as_json`
// (the message as the web view serialises it) gives only the id to refuse it
// under. A message over kPageMessageLimit is not parsed: its id is read from
// its start ({"id": n, ...}, as the bridge script writes it) to refuse it.
PageMessage read_page_message(std::string_view source, std::optional<std::string_view> text, std::string_view as_json);

// The id of a call: a positive integer under "id" in a JSON object.
std::optional<std::uint64_t> page_message_id(std::string_view message_text);

// Whether the message announces a drop ({"drop": true}, no id). The sender is
// checked apart, with is_page_source.
bool is_drop_message(std::string_view message_text);

// The JSON text of the reply to call `id`.
std::string reply_message(std::uint64_t id, const Reply& reply);

// The JSON text that hands the page one batch of events, from delivery_text's
// [[name, payload], ...]; empty when there is nothing to deliver.
std::string events_message(std::string_view delivery_text);

}  // namespace mivora::shell
