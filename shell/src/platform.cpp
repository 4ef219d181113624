#include "platform.h"

#include <memory>
#include <vector>

#include "grant.h"
#include "identity.h"

namespace mivora::shell {

namespace {

// Owns a ReplyFn while a GLib callback is pending.
ReplyFn* hold(ReplyFn done) { return new ReplyFn(std::move(done)); }
void answer(gpointer held, Reply reply) {
  std::unique_ptr<ReplyFn> done(static_cast<ReplyFn*>(held));
  (*done)(std::move(reply));
}

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Points the chooser at `path`: into it when it is a folder, else into its
// folder with its name preselected (open) or proposed (save).
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  char* dir = g_path_get_dirname(path.c_str());
  char* name = g_path_get_basename(path.c_str());
  if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, name);
  } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_select_filename(chooser, path.c_str());
  }
  g_free(dir);
  g_free(name);
}

struct ChooserRun {
  ReplyFn done;
  bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<ChooserRun> run(static_cast<ChooserRun*>(data));
  Reply reply = Reply::ok();
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (run->multiple) {
      nlohmann::json paths = nlohmann::json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* it = names; it != nullptr; it = it->next) {
        paths.push_back(static_cast<const char*>(it->data));
      }
      g_slist_free_full(names, g_free);
      reply.value = std::move(paths);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      reply.value = name;
      g_free(name);
    }
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  run->done(std::move(reply));
}

void show_chooser(GtkWindow* parent, const nlohmann::json& args, const char* op, bool saving, ReplyFn done) {
  const bool directory = !saving && bool_arg(args, op, "directory").value_or(false);
  const bool multiple = !saving && bool_arg(args, op, "multiple").value_or(false);
  const auto title = string_arg(args, op, "title");
  const auto default_path = string_arg(args, op, "defaultPath");
  const auto filters = filters_arg(args, op);

  GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* fallback_title = saving ? "Save File" : directory ? "Select Folder" : "Open File";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title ? title->c_str() : fallback_title, parent, action,
                                                             saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!directory) add_filters(chooser, filters);
  if (default_path) {
    apply_default_path(chooser, *default_path, saving);
  } else {
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());  // not the empty "Recent" list
  }

  auto* run = new ChooserRun{std::move(done), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_response(GtkDialog* dialog, int, gpointer held) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  answer(held, Reply::ok());
}

void on_uri_launched(GObject*, GAsyncResult* result, gpointer held) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    answer(held, Reply::ok());
  } else {
    answer(held, Reply::fail(take_error(error)));
  }
}

void launch_uri(GtkWindow* parent, const std::string& uri, ReplyFn done) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(parent)));
  g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, on_uri_launched,
                                          hold(std::move(done)));
  g_object_unref(context);
}

struct RevealRun {
  GtkWindow* parent;
  std::string folder_uri;
  ReplyFn done;
};

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealRun> run(static_cast<RevealRun*>(data));
  GError* error = nullptr;
  GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (ret != nullptr) {
    g_variant_unref(ret);
    run->done(Reply::ok());
    return;
  }
  g_error_free(error);
  // No file manager answers the standard interface: open the folder instead.
  launch_uri(run->parent, run->folder_uri, std::move(run->done));
}

}  // namespace

void dialog_open(GtkWindow* parent, const nlohmann::json& args, ReplyFn done) {
  show_chooser(parent, args, "dialog:open", false, std::move(done));
}

void dialog_save(GtkWindow* parent, const nlohmann::json& args, ReplyFn done) {
  show_chooser(parent, args, "dialog:save", true, std::move(done));
}

void dialog_message(GtkWindow* parent, const nlohmann::json& args, ReplyFn done) {
  const auto message = string_arg(args, "dialog:message", "message").value_or("");
  const auto title = string_arg(args, "dialog:message", "title");
  const auto kind = string_arg(args, "dialog:message", "kind").value_or("info");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title ? title->c_str() : kProductName);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), hold(std::move(done)));
  gtk_widget_show(dialog);
}

void opener_open_url(GtkWindow* parent, const nlohmann::json& args, ReplyFn done) {
  const auto url = required_string_arg(args, "opener:open_url", "url");
  if (!url_allowed(url)) {
    done(Reply::fail(url_refused_text(url)));
    return;
  }
  launch_uri(parent, url, std::move(done));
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
  auto run = std::make_unique<RevealRun>(RevealRun{parent, folder_uri, std::move(done)});
  g_free(folder_uri);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    g_free(item_uri);
    launch_uri(run->parent, run->folder_uri, std::move(run->done));
    return;
  }
  const char* uris[] = {item_uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, run.release());
  g_free(item_uri);
  g_object_unref(bus);
}

}  // namespace mivora::shell
