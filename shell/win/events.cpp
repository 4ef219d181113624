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

void deliver_events_through_main(Host& host) {
  host.post_to_ui = post_to_main;
  host.flush_events = [&host] { flush_events(host); };
}

}  // namespace mivora::shell
