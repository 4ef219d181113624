// Events to the page: queued from any thread, delivered on the UI thread.
#include "events.h"

#include <utility>

#include "text.h"

namespace mivora::shell {

namespace {

void flush_events(Host& host) {
  const std::string text = events_message(delivery_text(host.events.take(), host.subscriptions, host.document));
  if (!text.empty()) post_to_page(host, text);
}

}  // namespace

void post_to_page(Host& host, const std::string& json_text) {
  // As JSON the page receives as data, never as script source.
  if (host.view) host.view->PostWebMessageAsJson(wide(json_text).c_str());
}

void post_event(Host& host, std::string name, std::string payload_json, std::uint64_t document) {
  if (host.events.push({std::move(name), std::move(payload_json), document})) {
    post_to_main([&host] { flush_events(host); });
  }
}

EventSink page_sink(Host& host, std::uint64_t document) {
  return [&host, document](std::string_view event, std::string_view payload) {
    post_event(host, std::string(event), std::string(payload), document);
  };
}

}  // namespace mivora::shell
