// Events to the page: queued from any thread, delivered on the main thread.
#include "events.h"

#include <utility>

namespace mivora::shell {

namespace {

void flush_events(Host& host) {
  const std::string text = delivery_text(host.events.take(), host.subscriptions, host.document);
  if (text.empty() || host.view == nullptr) return;
  // The events travel as one JSON text argument, never as script source.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "batch", "s", text.c_str());
  webkit_web_view_call_async_javascript_function(host.view, "window.__mivoraDeliver(batch)", -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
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
