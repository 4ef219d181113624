// Test helper for the end-to-end tests, standing in for a file manager.
//
//   mivora-test-helper drag X Y FILE...   a small window at X,Y whose whole
//                                         area drags FILE... as a uri list;
//                                         a FILE with "://" is a URI as it is;
//                                         it ends once a drag has ended
//   mivora-test-helper close WINDOW_ID    asks that window to close, as a
//                                         title bar's close button does
//   mivora-test-helper file-manager       a desktop file manager's D-Bus
//                                         service; prints each item it is
//                                         asked to show
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Filled by drag() before the main loop and read by on_drag_data_get during it.
std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<char*> uris;
  // The array only borrows pointers into g_uris, which must not change while GTK reads them.
  for (auto& uri : g_uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

int drag(int x, int y, int count, char** files) {
  for (int i = 0; i < count; ++i) {
    if (std::strstr(files[i], "://") != nullptr) {
      g_uris.emplace_back(files[i]);
      continue;
    }
    char* uri = g_filename_to_uri(files[i], nullptr, nullptr);
    if (uri == nullptr) {
      std::fprintf(stderr, "not an absolute path: %s\n", files[i]);
      return 2;
    }
    g_uris.emplace_back(uri);
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
  gtk_window_move(GTK_WINDOW(window), x, y);
  // The label cannot receive button presses itself, so the event box carries the drag source and
  // its signals.
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), area);
  // The target list starts empty and is filled by the next call.
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(area);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  // After the target has taken the data, however long a large list took.
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::printf("ready\n");
  // Tells the test that the window has been shown. Without the flush the word could sit in the
  // pipe's buffer for as long as gtk_main runs.
  std::fflush(stdout);
  gtk_main();
  return 0;
}

// Sends the WM_DELETE_WINDOW message a window manager would send, so the program can run its own
// close handling; the window is not destroyed from here.
int close_window(unsigned long id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, id, False, NoEventMask, &event);
  // Also flushes the event queued above, which might otherwise never leave this process.
  XCloseDisplay(display);
  return 0;
}

// Describes only ShowItems. Its two inputs, an array of strings and a string, must agree with the
// "(as&s)" format used to unpack them.
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

void on_file_manager_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "ShowItems") == 0) {
    GVariantIter* uris = nullptr;
    const char* startup_id = nullptr;
    // The format has to cover the whole tuple. The iterator is ours to free, while &s lends
    // pointers into the message, valid only as long as parameters lives.
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    const char* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) std::printf("show %s\n", uri);
    g_variant_iter_free(uris);
    // A test reads these lines while the service keeps running, so they are pushed out after each
    // call.
    std::fflush(stdout);
  }
  // Null stands for an empty result. The call has to be answered, or the caller would wait until
  // its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GDBus calls this once connected but before it requests the name, so the object is in place by
// the time callers can find the service.
void on_bus(GDBusConnection* bus, const char*, gpointer) {
  static const GDBusInterfaceVTable vtable{on_file_manager_call, nullptr, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  // The registration keeps its own reference to the interface description, so the parsed tree can
  // be released here.
  g_dbus_node_info_unref(info);
}

// Runs once the name is owned, so a test that waits for this line can send its calls at once.
void on_name(GDBusConnection*, const char*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Also called when the name could not be had at all, for example because another file manager owns
// it or there is no session bus. Status 3 keeps this apart from the 2 used for bad arguments.
void on_name_lost(GDBusConnection*, const char*, gpointer) { std::exit(3); }

int file_manager() {
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_name_lost, nullptr, nullptr);
  // A plain GLib loop is enough for D-Bus, so this mode needs neither gtk_init nor a display.
  // Nothing quits the loop; it runs until the process is ended or on_name_lost exits.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "drag") == 0) {
    gtk_init(nullptr, nullptr);
    // The four leading arguments are the program, the mode, X and Y; everything after them is a
    // file.
    return drag(std::atoi(argv[2]), std::atoi(argv[3]), argc - 4, argv + 4);
  }
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(std::strtoul(argv[2], nullptr, 0));
  if (argc == 2 && std::strcmp(argv[1], "file-manager") == 0) return file_manager();
  std::fprintf(stderr, "usage: mivora-test-helper drag X Y FILE... | close WINDOW_ID | file-manager\n");
  return 2;
}
