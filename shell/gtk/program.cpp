// The program: start-up, the window, and ending the process.
#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mivora/process.h>

#include "bridge.h"
#include "dialogs.h"
#include "events.h"
#include "guarded.h"
#include "host.h"
#include "host_policy.h"
#include "identity.h"
#include "launcher_entry.h"
#include "web_view.h"
#ifdef MIVORA_AUTOMATION
#include "automation.h"
#endif

namespace mivora::shell {

extern const std::string_view kWindowIconPng;

namespace {

// How long an ending program waits for the batch worker to remove the
// partial output of the file it was converting once its encoder is killed.
constexpr auto kPartialCleanupLimit = std::chrono::seconds(3);

// Ends every process the engine started (the encoder and its probe) and then
// this one, at once: the launcher's progress is cleared, the batch is stopped
// and its partial output removed, and the engine's threads are not waited for
// beyond that. A child started in the meantime has the engine's parent-death
// signal to end it. Any thread.
[[noreturn]] void end_program(Host& host, int signal_number, int exit_code = 0) {
  clear_launcher_progress();
  end_batch_now(host, kPartialCleanupLimit);
  std::fflush(nullptr);
  if (signal_number != 0) {
    // Ended by a signal: end by it too, so whoever sent it sees it.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  _exit(exit_code);
}

// The libraries end the process through a fatal log message (g_error) on
// failures they do not recover from; WebKit does when its web process dies
// while being started. Such a message ends Mivora on its fatal path instead.
// Any thread.
Host* g_fatal_log_host = nullptr;

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if ((level & G_LOG_LEVEL_ERROR) == 0 || g_fatal_log_host == nullptr) {
    return g_log_writer_default(level, fields, count, data);
  }
  std::string reason = "fatal error";
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    reason = fields[i].length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(fields[i].length));
  }
  fail_fatal(reason);
}

// Signals that end the program come through the main loop: the handler only
// writes the signal's number into a pipe, and the loop reads it.
int g_signal_pipe[2] = {-1, -1};
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

void on_ending_signal(int signal_number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

gboolean on_signal_pipe(int fd, GIOCondition, gpointer data) {
  unsigned char byte = 0;
  if (::read(fd, &byte, 1) == 1) end_program(*static_cast<Host*>(data), byte);
  return G_SOURCE_CONTINUE;
}

void route_signals(Host& host) {
  ::signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error to handle, not an end
  if (!g_unix_open_pipe(g_signal_pipe, FD_CLOEXEC, nullptr)) fail_start("cannot create the signal pipe");
  g_unix_set_fd_nonblocking(g_signal_pipe[1], TRUE, nullptr);
  g_unix_fd_add(g_signal_pipe[0], G_IO_IN, guarded<on_signal_pipe>, &host);
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kEndingSignals) sigaction(signal_number, &action, nullptr);
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  gtk_widget_hide(window);  // gone at once for the person, while the batch stops
  gdk_display_flush(gtk_widget_get_display(window));
  end_program(*static_cast<Host*>(data), 0);
}

GList* window_icons() {
  GError* error = nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(kWindowIconPng.data(),
                                                             static_cast<gssize>(kWindowIconPng.size()), nullptr);
  GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
  g_object_unref(stream);
  if (icon == nullptr) {
    std::fprintf(stderr, "mivora: window icon: %s\n", error->message);
    g_error_free(error);
    return nullptr;
  }
  return g_list_append(nullptr, icon);
}

// The window paints the page's background too, for the moment before the view
// draws its first frame.
void paint_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window.mivora-main { background-color: ") + kWindowBackground + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(style, "mivora-main");
  g_object_unref(css);
}

// True while a dialog of the program's own is on the screen over `window`.
bool own_dialog_open(GtkWindow* window) {
  GList* toplevels = gtk_window_list_toplevels();
  bool open = false;
  for (GList* t = toplevels; t != nullptr && !open; t = t->next) {
    open = gtk_window_get_transient_for(GTK_WINDOW(t->data)) == window && gtk_widget_get_mapped(GTK_WIDGET(t->data));
  }
  g_list_free(toplevels);
  return open;
}

// A window that other programs' windows cover completely, which X11 reports
// when no compositor keeps it off-screen, hides the page as a minimised one
// does: the view leaves the screen, its document is hidden, and the page
// neither moves nor paints. Under one of the program's own dialogs the page
// stays, ready for the dialog's answer. The view takes the keyboard focus back
// when the window shows again.
gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  GtkWidget* view = GTK_WIDGET(host.view);
  const bool shown = event->state != GDK_VISIBILITY_FULLY_OBSCURED || own_dialog_open(host.window);
  if (gtk_widget_get_child_visible(view) == shown) return FALSE;
  if (!shown) host.view_had_focus = gtk_widget_is_focus(view);
  gtk_widget_set_child_visible(view, shown);
  if (shown && host.view_had_focus) gtk_widget_grab_focus(view);
  return FALSE;
}

// 1000 x 720 where the work area of the monitor the window opens on (the
// primary one, or else the first) has room for it and its title bar, else as
// much as there is.
Size first_window_size() {
  constexpr Size kTitleBar{0, 40};  // what a window manager's frame adds, about
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return {kWindowWidth, kWindowHeight};
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  return client_size_in_work_area({kWindowWidth, kWindowHeight}, kTitleBar, {work.width, work.height}, kMinimumClient);
}

GtkWindow* create_window(Host& host) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) fail_start("cannot create the window");
  gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
  const Size size = first_window_size();
  gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  // Never smaller than the page stays usable in: two cards of the list and
  // every control in sight.
  GdkGeometry least{};
  least.min_width = kMinimumClient.width;
  least.min_height = kMinimumClient.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &least, GDK_HINT_MIN_SIZE);
  if (GList* icons = window_icons()) {
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
  }
  paint_background(window);
  g_signal_connect(window, "delete-event", MIVORA_GUARDED(on_delete), &host);
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "visibility-notify-event", MIVORA_GUARDED(on_visibility), &host);
  return GTK_WINDOW(window);
}

}  // namespace

void fail_start(const std::string& reason) { fail_fatal(reason); }

void fail_fatal(const std::string& reason) {
  static std::atomic<bool> failing{false};
  Host* host = g_fatal_log_host;
  const bool main_thread = g_main_context_is_owner(g_main_context_default()) ||
                           g_main_context_acquire(g_main_context_default());
  // A second failure while the first is told waits for the first's end.
  const bool first = !failing.exchange(true);
  if (first) {
    std::fprintf(stderr, "mivora: %s\n", reason.c_str());
    std::fflush(stderr);
    // The page's calls are refused from now on; the batch stops, its encoder
    // killed and its partial output removed.
    if (host != nullptr) {
      host->ending = true;
      clear_launcher_progress();
      end_batch_now(*host, kPartialCleanupLimit);
    }
    if (gdk_display_get_default() == nullptr) std::_Exit(kStartFailureExit);  // nothing to show on
    // The dialog ends the program when answered, from whatever loop runs then.
    // After any dialog already open (a file chooser), instead of over it.
    auto show = [](gpointer data) -> gboolean {
      std::shared_ptr<std::string> message(static_cast<std::string*>(data));
      try {
        dialog_queue().drop_waiting();
        dialog_queue().run([message](const std::function<void()>&) {
        GtkWindow* parent = g_fatal_log_host != nullptr && g_fatal_log_host->window != nullptr &&
                                    gtk_widget_get_visible(GTK_WIDGET(g_fatal_log_host->window))
                                ? g_fatal_log_host->window
                                : nullptr;
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                                   message->c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Error");
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int, gpointer) {
                           std::fflush(nullptr);
                           std::_Exit(kStartFailureExit);
                         }), nullptr);
        gtk_widget_show(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
        });
      } catch (...) {
        // Not even the dialog: the program ends as it would after it.
        std::fflush(nullptr);
        std::_Exit(kStartFailureExit);
      }
      return G_SOURCE_REMOVE;
    };
    auto* text = new std::string(failure_dialog_text(reason, std::nullopt));
    if (main_thread) {
      show(text);
    } else {
      g_main_context_invoke(nullptr, show, text);
    }
  }
  if (main_thread) {
    while (true) gtk_main_iteration();
  }
  while (true) ::pause();  // another thread: the main loop shows the dialog
}

int run(const LaunchOptions& options) {
  static Host host;
  host.report_startup = options.report_startup;
  host.hold_assets = options.hold_assets;
  host.throw_when_loaded = options.throw_when_loaded;
  host.fail_document = options.fail_document;
#ifdef MIVORA_DEV_SERVER
  host.origin = kDevServerOrigin;
#else
  host.origin = kAssetOrigin;
#endif

  deliver_events_through_main(host);
  g_fatal_log_host = &host;
  g_log_set_writer_func(write_log, nullptr, nullptr);
  route_signals(host);
  // The desktop finds the program's launcher and icon by these: the program
  // name (Wayland's app id, WM_CLASS's instance) and the window class.
  g_set_prgname(kApplicationId);
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) fail_start("cannot open the display");
  gdk_set_program_class(kApplicationId);

  WebKitWebContext* context = create_web_context(host);
#ifdef MIVORA_AUTOMATION
  if (options.automation) allow_automation(host, context);
#endif
  host.view = create_web_view(host, context, options.automation);
  host.window = create_window(host);
  gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));

  webkit_web_view_load_uri(host.view, (host.origin + "/").c_str());
  gtk_widget_show_all(GTK_WIDGET(host.window));
  gtk_window_present(host.window);
  gtk_widget_grab_focus(GTK_WIDGET(host.view));

  gtk_main();
  end_program(host, 0);
}

}  // namespace mivora::shell
