// The batch's progress on the program's launcher (dock, task bar).
#include "launcher_entry.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "guarded.h"
#include "host.h"
#include "identity.h"

namespace mivora::shell {

namespace {

// The fewest milliseconds between two updates of the launcher.
constexpr guint kUpdateSpacingMs = 250;

// One batch's progress, kept on the main thread.
struct Progress {
  std::size_t files = 0;
  std::size_t finished = 0;  // file_done events so far
  double percent = 0;        // of the file being converted
  gint64 last_sent_us = 0;   // monotonic time of the last update sent
  guint pending = 0;         // the timer of a held-back update, or 0
};

// Whether the launcher shows a batch's progress now.
std::atomic<bool> g_shown{false};

GDBusConnection* session_bus() {
  // Connected on the first batch and kept; null without a session bus.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

std::string object_path() {
  std::string path = "/com/canonical/unity/launcherentry/";
  for (const char c : std::string(kApplicationId)) path += g_ascii_isalnum(c) ? c : '_';
  return path;
}

void send(bool visible, double share, std::size_t left) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return;
  static const std::string app_uri = std::string("application://") + kApplicationId + ".desktop";
  static const std::string path = object_path();
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(share));
  g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(visible));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(static_cast<gint64>(left)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(visible));
  g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", app_uri.c_str(), &properties), nullptr);
  g_shown = visible;
}

void send_progress(Progress& p) {
  p.last_sent_us = g_get_monotonic_time();
  const double share =
      p.files == 0 ? 1.0 : (static_cast<double>(p.finished) + p.percent / 100.0) / static_cast<double>(p.files);
  send(true, std::clamp(share, 0.0, 1.0), p.files - std::min(p.finished, p.files));
}

gboolean send_held_progress(gpointer data) {
  Progress& progress = **static_cast<std::shared_ptr<Progress>*>(data);
  progress.pending = 0;
  send_progress(progress);
  return G_SOURCE_REMOVE;
}

// Sends now when the last update is old enough, else once its spacing is over.
void update(const std::shared_ptr<Progress>& p) {
  if (p->pending != 0) return;  // the held-back update will carry this too
  const gint64 wait_us = p->last_sent_us + gint64{kUpdateSpacingMs} * 1000 - g_get_monotonic_time();
  if (wait_us <= 0) {
    send_progress(*p);
    return;
  }
  auto* held = new std::shared_ptr<Progress>(p);
  p->pending = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait_us / 1000) + 1,
      guarded<send_held_progress>,
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Progress>*>(data); });
}

void on_event(const std::shared_ptr<Progress>& p, const std::string& event, const std::string& payload_json) {
  if (event == "batch_done") {
    if (p->pending != 0) g_source_remove(std::exchange(p->pending, 0));
    send(false, 0.0, 0);
    return;
  }
  if (event == "file_started") {
    p->percent = 0;
  } else if (event == "file_done") {
    ++p->finished;
    p->percent = 0;
  } else if (event == "progress") {
    const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (!payload.is_object() || !payload.contains("percent") || !payload["percent"].is_number()) return;
    p->percent = std::clamp(payload["percent"].get<double>(), 0.0, 100.0);
  } else {
    return;
  }
  update(p);
}

}  // namespace

EventSink with_launcher_progress(std::size_t files, EventSink sink) {
  auto progress = std::make_shared<Progress>();
  progress->files = files;
  return [progress, sink = std::move(sink)](std::string_view event, std::string_view payload) {
    if (event == "file_started" || event == "progress" || event == "file_done" || event == "batch_done") {
      post_to_main([progress, event = std::string(event), payload = std::string(payload)] {
        on_event(progress, event, payload);
      });
    }
    sink(event, payload);
  };
}

void clear_launcher_progress() {
  if (!g_shown.exchange(false)) return;
  send(false, 0.0, 0);
  if (GDBusConnection* bus = session_bus()) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace mivora::shell
