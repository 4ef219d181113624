// The opener service.
#include "opener.h"

#include <memory>
#include <string>

#include "arguments.h"
#include "grant.h"
#include "guarded.h"

namespace mivora::shell {

namespace {

// Takes ownership of the error: the message is copied before the free. Null is accepted and gives
// "unknown error".
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Takes back the heap-allocated reply that launch_uri passed as callback data, so it is freed on
// success and on failure alike.
void on_uri_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReplyFn> done(static_cast<ReplyFn*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*done)(Reply::ok());
  } else {
    (*done)(Reply::fail(take_error(error)));
  }
}

// Returns before the launch is finished; the reply comes later, from on_uri_launched.
void launch_uri(GtkWindow* parent, const std::string& uri, ReplyFn done) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(parent)));
  g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, guarded<on_uri_launched>,
                                          new ReplyFn(std::move(done)));
  g_object_unref(context);
}

// Showing an item: the file manager's standard D-Bus interface on the session
// bus, or, when there is no bus or no file manager answers, the item's folder
// opened with the default program for folders.
struct RevealRun {
  GtkWindow* parent;
  std::string item_uri;
  std::string folder_uri;
  ReplyFn done;
};

// The reply moves on with the launch, so the caller hears how opening the folder went, not why the
// file manager could not be asked.
void open_folder_instead(std::unique_ptr<RevealRun> run) {
  launch_uri(run->parent, run->folder_uri, std::move(run->done));
}

// Any failed call, a timeout included, leads to the folder fallback rather than to an error reply.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealRun> run(static_cast<RevealRun*>(data));
  GError* error = nullptr;
  GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (ret == nullptr) {
    g_error_free(error);
    return open_folder_instead(std::move(run));
  }
  g_variant_unref(ret);
  run->done(Reply::ok());
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealRun> run(static_cast<RevealRun*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return open_folder_instead(std::move(run));
  }
  const char* uris[] = {run->item_uri.c_str(), nullptr};
  // Copies the null-terminated list into the variant, so the strings need not outlive this line.
  // The variant starts out floating and the call below consumes it.
  GVariant* parameters = g_variant_new("(^ass)", uris, "");
  // Waits at most 5000 ms for the file manager. Releasing the run hands it to on_show_items, which
  // owns it from then on.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, guarded<on_show_items>, run.release());
  // Drops only this function's reference; the pending call keeps its own on the connection.
  g_object_unref(bus);
}

}  // namespace

void opener_open_url(GtkWindow* parent, const nlohmann::json& args, ReplyFn done) {
  const auto url = required_string_arg(args, "opener:open_url", "url");
  if (!url_allowed(url)) {
    done(Reply::fail(url_refused_text(url)));
    return;
  }
  launch_uri(parent, lower_case_scheme(url), std::move(done));
}

void opener_reveal_item_in_dir(GtkWindow* parent, const nlohmann::json& args, ReplyFn done) {
  const auto path = required_string_arg(args, "opener:reveal_item_in_dir", "path");
  if (!g_path_is_absolute(path.c_str()) || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    done(Reply::fail("Path does not exist: " + path));
    return;
  }
  GError* error = nullptr;
  char* item_uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  char* folder = g_path_get_dirname(path.c_str());
  char* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
  g_free(folder);
  if (item_uri == nullptr || folder_uri == nullptr) {
    g_free(item_uri);
    g_free(folder_uri);
    done(Reply::fail(take_error(error)));
    return;
  }
  // The run copies both addresses, so the GLib strings can be freed before the bus answers.
  auto* run = new RevealRun{parent, item_uri, folder_uri, std::move(done)};
  g_free(item_uri);
  g_free(folder_uri);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, guarded<on_session_bus>, run);
}

}  // namespace mivora::shell
