// The web view and what it loads.
#include "web_view.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_uri.h"
#include "assets.h"
#include "bridge.h"
#include "dialogs.h"
#include "dropped_files.h"
#include "events.h"
#include "file_paths.h"
#include "grant.h"
#include "guarded.h"
#include "host_policy.h"
#include "identity.h"
#include "program.h"

namespace mivora::shell {

namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// The page's assets under mivora://localhost/.

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  if (host.hold_assets) {
    g_object_ref(request);  // never answered
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto key = asset_key_for_uri(uri != nullptr ? uri : "", kAssetOrigin);
  auto asset = key ? find_asset(kEmbeddedAssets, *key) : std::nullopt;
  if (host.fail_document && key && (*key == "/" || *key == "/index.html")) asset.reset();
  if (!asset) {
    // Only the page's own origin is served.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                        key ? "page assets are missing" : "not the page's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // Also as a header, so that the page's own requests see it; no
  // content-security policy is sent.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---------------------------------------------------------------------------
// The view's behaviour: stays on its origin, opens no windows, no zoom.

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Host& host = *static_cast<Host*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && same_origin(uri, host.origin)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);  // never a download
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The engine's own menus and dialogs never show: the browser's context menu
// (its Reload would end a running batch), its in-view script dialogs and its
// print dialog. The page's script answers alert, confirm and prompt itself
// (bridge.js); whatever still reaches the engine is answered here as a
// dismissed dialog, with nothing shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_PROMPT:  // no text set: the page gets null
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);  // nothing holds the page
      break;
  }
  return TRUE;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: it subscribes anew, hears nothing meant for the one
    // before, and a batch that one started has no page left to follow it.
    ++host.document;
    host.subscriptions.clear();
    stop_batch(host, host.document - 1);
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    host.page_loaded = true;
    host.restarting_page = false;
    if (host.throw_when_loaded) throw std::runtime_error("a test's exception");
  }
}

// The page's own document failed to load (the program serves it itself, so
// nothing would bring it back): the shared policy decides, which ends the
// program on its fatal path. A load replaced by another, or one refused
// above, is no failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  std::fprintf(stderr, "mivora: cannot load %s: %s\n", uri, error->message);
  const ViewCondition condition{.page_loaded = host.page_loaded, .restarting = host.restarting_page};
  if (uri != nullptr && same_origin(uri, host.origin) &&
      failure_action(ViewFailure::page_failed, condition) == FailureAction::fatal) {
    fail_fatal(std::string("the window's page could not be loaded (") + error->message + ")");
  }
  return FALSE;
}

// The web process ended under the page (a crash, or the system ended it): the
// shared policy decides. Once the page has loaded it comes back empty, so a
// batch it started is stopped, and the person is told why the list is gone;
// before that, or again while it comes back, the program ends.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  const ViewCondition condition{.page_loaded = host.page_loaded, .restarting = host.restarting_page};
  if (failure_action(ViewFailure::render_exited, condition) == FailureAction::fatal) {
    fail_fatal(condition.page_loaded ? "the web view's page process ended again while the page was restarting"
                                     : "the web view's page process ended before the page loaded");
  }
  std::fprintf(stderr, "mivora: the web view's process ended (%d); reloading\n", static_cast<int>(reason));
  const bool batch_was_running = host.state->batch_running;
  stop_batch(host, host.document);
  host.restarting_page = true;
  webkit_web_view_reload(view);
  if (std::exchange(host.crash_notice_shown, true)) return;  // one notice at a time
  show_notice(host.window, GTK_MESSAGE_WARNING, std::string(kRestartNoticeTitle), restart_notice_text(batch_was_running),
              [&host] { host.crash_notice_shown = false; });
}

// ---------------------------------------------------------------------------
// File drop. WebKit's own drop handling would hand the page files without
// their paths, or navigate to a dropped file; the view takes drops itself and
// reports the full paths to the page.

void emit_drag(Host& host, const char* name, const json& payload) {
  post_event(host, name, payload.dump(-1, ' ', false, json::error_handler_t::replace), host.document);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  json position = {{"x", x}, {"y", y}};
  if (!std::exchange(host.drag_inside, true)) {
    emit_drag(host, "window:drag-enter", {{"paths", json::array()}, {"position", position}});
  }
  emit_drag(host, "window:drag-over", {{"position", position}});
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  Host& host = *static_cast<Host*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before a drop too; the page only uses the drop.
  if (std::exchange(host.drag_inside, false)) emit_drag(host, "window:drag-leave", nullptr);
}

// A dropped URI's local path straight from a file:// URI of this computer,
// with no round trip to a file system service on the main thread; any other
// URI (another computer's file, a share, a phone) has none.
PickedFile dropped_file(const std::string& uri) {
  PickedFile file{uri, std::nullopt};
  char* host_name = nullptr;
  if (char* path = g_filename_from_uri(uri.c_str(), &host_name, nullptr)) {
    if (host_name == nullptr || g_ascii_strcasecmp(host_name, "localhost") == 0) file.local_path = path;
    g_free(path);
  }
  g_free(host_name);
  return file;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-drop");
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, int x, int y, GtkSelectionData* data, guint,
                           guint time, gpointer user_data) {
  Host& host = *static_cast<Host*>(user_data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<PickedFile> dropped;
  int length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  if (bytes != nullptr && length > 0) {
    for (const auto& uri : parse_uri_list({reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)})) {
      dropped.push_back(dropped_file(uri));
    }
  }
  auto paths = paths_for_page(host.window, dropped);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  host.drag_inside = false;
  if (paths.empty()) return;
  // Folders become their videos off the main loop; the page hears of the
  // drop once that is done, unless it has been replaced meanwhile.
  expand_drop(host, std::move(paths), {{"x", x}, {"y", y}}, [&host, document = host.document](DroppedFiles files) {
    tell_not_added(host.window, files.refused);
    if (!files.payload.empty()) post_event(host, "window:drop", std::move(files.payload), document);
  });
}

void take_drops(Host& host, GtkWidget* view) {
  gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(view);
  g_signal_connect(view, "drag-motion", MIVORA_GUARDED(on_drag_motion), &host);
  g_signal_connect(view, "drag-leave", MIVORA_GUARDED(on_drag_leave), &host);
  g_signal_connect(view, "drag-drop", MIVORA_GUARDED(on_drag_drop), &host);
  g_signal_connect(view, "drag-data-received", MIVORA_GUARDED(on_drag_data_received), &host);
}

}  // namespace

WebKitWebContext* create_web_context(Host& host) {
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kAssetScheme, guarded<on_asset_request>, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  return context;
}

WebKitWebView* create_web_view(Host& host, WebKitWebContext* context, bool automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!install_bridge(host, content)) fail_start("cannot register the page's message handler");

  GObject* object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  if (object == nullptr) fail_start("cannot create the web view");
  auto* view = WEBKIT_WEB_VIEW(object);

  GdkRGBA background;
  gdk_rgba_parse(&background, kWindowBackground);
  webkit_web_view_set_background_color(view, &background);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Full screen would change the window, which the page may not do.
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  // One page of text, controls and a progress bar: painted on the CPU, it
  // needs no GPU compositing, whose surfaces and glyph atlases cost the web
  // process about 40 MB more (all of it in system memory where the GL is a
  // software one, as on remote and virtual desktops) and a GL start.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(view, "decide-policy", MIVORA_GUARDED(on_decide_policy), &host);
  g_signal_connect(view, "create", MIVORA_GUARDED(on_create_web_view), &host);
  g_signal_connect(view, "context-menu", MIVORA_GUARDED(on_context_menu), &host);
  g_signal_connect(view, "script-dialog", MIVORA_GUARDED(on_script_dialog), &host);
  g_signal_connect(view, "print", MIVORA_GUARDED(on_print), &host);
  g_signal_connect(view, "notify::zoom-level", MIVORA_GUARDED(on_zoom_changed), &host);
  g_signal_connect(view, "load-changed", MIVORA_GUARDED(on_load_changed), &host);
  g_signal_connect(view, "load-failed", MIVORA_GUARDED(on_load_failed), &host);
  g_signal_connect(view, "web-process-terminated", MIVORA_GUARDED(on_web_process_terminated), &host);
  // The view's "close" (the page calling window.close()) is left unanswered:
  // the page may not close the window, as the grant says for every
  // window-changing operation.
  take_drops(host, GTK_WIDGET(view));
  return view;
}

}  // namespace mivora::shell
