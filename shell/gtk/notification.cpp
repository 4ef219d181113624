// The desktop notification that ends a batch the user is not watching.
#include "notification.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <gio/gio.h>

#include "identity.h"

namespace mivora::shell {

EventSink with_batch_notification(Host& host, std::uint64_t document, EventSink sink) {
  struct Shared {
    std::mutex mutex;
    BatchTally tally;  // guarded by mutex
  };
  auto shared = std::make_shared<Shared>();
  return [&host, document, sink = std::move(sink), shared](std::string_view event, std::string_view payload) {
    std::optional<Notice> notice;
    {
      std::lock_guard lock(shared->mutex);
      notice = tally_event(shared->tally, event, payload);
    }
    if (notice) {
      post_to_main([&host, document, notice = std::move(*notice)] {
        if (document <= host.pages_gone_through) return;
        if (host.window != nullptr && !gtk_window_is_active(host.window)) send_desktop_notification(notice);
      });
    }
    sink(event, payload);
  };
}

void send_desktop_notification(const Notice& notice) {
  // Connected on the first notification and kept.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Names the program's desktop entry, for the service's icon and settings.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kApplicationId));
  // No reply is awaited: an error (no such service) is dropped with it.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", kProductName, 0u, kApplicationId, notice.title.c_str(),
                                       notice.body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace mivora::shell
