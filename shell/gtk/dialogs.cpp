// The dialog service: file choosers and message dialogs, native to the desktop.
#include "dialogs.h"

#include <cstdio>
#include <memory>

#include "arguments.h"
#include "file_filters.h"
#include "guarded.h"
#include "host.h"
#include "identity.h"

namespace mivora::shell {

namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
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
  GtkWindow* parent;
  ReplyFn done;
  bool multiple = false;
  std::function<void()> closed;  // the dialog queue's turn ends
};

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<ChooserRun> run(static_cast<ChooserRun*>(data));
  std::vector<PickedFile> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it != nullptr; it = it->next) picked.push_back(picked_file(G_FILE(it->data)));
    g_slist_free_full(files, g_object_unref);
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);

  const auto paths = paths_for_page(run->parent, picked);
  Reply reply = Reply::ok();
  if (run->multiple) {
    if (!picked.empty()) reply.value = paths;
  } else if (!paths.empty()) {
    reply.value = paths.front();
  }
  run->done(std::move(reply));
  run->closed();
}

void show_chooser(GtkWindow* parent, const nlohmann::json& args, const char* op, bool saving, ReplyFn done) {
  const bool directory = !saving && bool_arg(args, op, "directory").value_or(false);
  const bool multiple = !saving && bool_arg(args, op, "multiple").value_or(false);
  const auto title = string_arg(args, op, "title");
  const auto default_path = string_arg(args, op, "defaultPath");
  const auto filters = filters_arg(args, op);

  // The arguments are read (an ArgError is the call's answer) before the
  // dialog waits its turn.
  dialog_queue().run([=, done = std::move(done)](std::function<void()> closed) mutable {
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

    auto* run = new ChooserRun{parent, std::move(done), multiple, std::move(closed)};
    g_signal_connect(dialog, "response", MIVORA_GUARDED(on_chooser_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

void on_message_response(GtkDialog* dialog, int, gpointer data) {
  std::unique_ptr<std::function<void()>> closed(static_cast<std::function<void()>*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (*closed) (*closed)();
}

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, const std::string& primary, const char* title,
                          std::function<void()> closed) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_OK, "%s", primary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title != nullptr ? title : kProductName);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);  // Enter dismisses it
  g_signal_connect(dialog, "response", MIVORA_GUARDED(on_message_response),
                   new std::function<void()>(std::move(closed)));
  return dialog;
}

}  // namespace

DialogQueue& dialog_queue() {
  static DialogQueue queue;
  return queue;
}

PickedFile picked_file(GFile* file) {
  PickedFile picked;
  char* uri = g_file_get_uri(file);
  picked.uri = uri != nullptr ? uri : "";
  g_free(uri);
  if (char* path = g_file_get_path(file)) {  // also the local mount of a share
    picked.local_path = path;
    g_free(path);
  }
  return picked;
}

std::vector<std::string> paths_for_page(GtkWindow* parent, const std::vector<PickedFile>& files) {
  auto result = page_paths(files);
  tell_not_added(parent, result.refused);
  return std::move(result.paths);
}

void tell_not_added(GtkWindow* parent, const std::vector<std::string>& refused) {
  if (refused.empty()) return;
  const std::string message = not_added_message(refused);
  std::fprintf(stderr, "mivora: %s\n", message.c_str());
  // In a later turn: a drop is finished first, so the dialog does not
  // open inside the drag operation.
  post_to_main([parent, message] {
    show_notice(parent, GTK_MESSAGE_WARNING, "Some files could not be added.", message);
  });
}

void show_notice(GtkWindow* parent, GtkMessageType type, const std::string& primary, const std::string& secondary,
                 std::function<void()> closed) {
  dialog_queue().run([=, closed = std::move(closed)](std::function<void()> turn_over) {
    GtkWidget* dialog = message_dialog(parent, type, primary, nullptr, [closed, turn_over] {
      if (closed) closed();
      turn_over();
    });
    if (!secondary.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    }
    gtk_widget_show(dialog);
  });
}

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
  dialog_queue().run([=, done = std::move(done)](std::function<void()> closed) {
    GtkWidget* dialog = message_dialog(parent, type, message, title ? title->c_str() : nullptr, [done, closed] {
      done(Reply::ok());
      closed();
    });
    gtk_widget_show(dialog);
  });
}

}  // namespace mivora::shell
