// Test helper for the end-to-end tests, standing in for a file manager.
//
//   mivora-test-helper drag X Y FILE...   a small window at X,Y whose whole
//                                         area drags FILE... as a uri list
//   mivora-test-helper close WINDOW_ID    asks that window to close, as a
//                                         title bar's close button does
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Filled by drag() before the main loop starts and read by on_drag_data_get while it runs, so the
// strings outlive each request for data.
std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<char*> uris;
  for (auto& uri : g_uris) uris.push_back(uri.data());
  // GTK takes a null-terminated array and no count, so the terminator must come last.
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

int drag(int x, int y, int count, char** files) {
  for (int i = 0; i < count; ++i) {
    // Gives null for a relative path. The helper then stops with status 2 before any window is
    // made.
    char* uri = g_filename_to_uri(files[i], nullptr, nullptr);
    if (uri == nullptr) {
      std::fprintf(stderr, "not an absolute path: %s\n", files[i]);
      return 2;
    }
    g_uris.emplace_back(uri);
    // g_uris holds its own copy by now, and the GLib string belongs to the caller.
    g_free(uri);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
  gtk_window_move(GTK_WINDOW(window), x, y);
  // A GTK label has no window of its own to receive button presses, so the event box around it
  // acts as the drag source.
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), area);
  // Starts with no targets; the next call adds the uri list types.
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(area);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::printf("ready\n");
  // Output to a pipe is buffered, so without the flush a waiting reader would not see the word
  // while gtk_main runs.
  std::fflush(stdout);
  gtk_main();
  return 0;
}

int close_window(unsigned long id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 means the data is read as longs, hence data.l below.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server sends the event to the client that created the window.
  XSendEvent(display, id, False, NoEventMask, &event);
  // Closing the display also flushes the queued event, so no separate XFlush is needed.
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "drag") == 0) {
    gtk_init(nullptr, nullptr);
    // For "drag 10 20 /a /b" argc is 6, so two files are passed, starting at argv[4].
    return drag(std::atoi(argv[2]), std::atoi(argv[3]), argc - 4, argv + 4);
  }
  // Base 0 accepts the window id in decimal or with a 0x prefix.
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(std::strtoul(argv[2], nullptr, 0));
  std::fprintf(stderr, "usage: mivora-test-helper drag X Y FILE... | close WINDOW_ID\n");
  return 2;
}
