// Events to the page: queued from any thread, delivered on the main thread.
#include "events.h"

#include <exception>
#include <string>
#include <utility>

#include "guarded.h"
#include "program.h"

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

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

}  // namespace

void deliver_events_through_main(Host& host) {
  host.post_to_ui = post_to_main;
  host.flush_events = [&host] { flush_events(host); };
}

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      guarded<run_posted>,
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace mivora::shell
