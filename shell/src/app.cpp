// The desktop program: one window with one web view showing the page, the
// bridge between the page and the engine, and the platform services the page
// is granted.
#include "app.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mivora/app_state.h>
#include <mivora/commands.h>

#include "assets.h"
#include "grant.h"
#include "identity.h"
#include "platform.h"

namespace mivora::shell {

// `extern` is needed because a const at namespace scope has internal linkage by default; without
// it these names could not refer to definitions in another translation unit.
extern const std::string_view kBridgeScript;
extern const std::string_view kWindowIconPng;

namespace {

using nlohmann::json;

// `_Exit` runs no exit handlers and no static destructors and need not flush stdio, so the message
// is flushed by hand first.
[[noreturn]] void fail_start(const std::string& reason) {
  std::fprintf(stderr, "mivora: %s\n", reason.c_str());
  std::fflush(stderr);
  std::_Exit(kStartFailureExit);
}

// Runs `fn` on the main thread in a later turn of the main loop (also when
// called on the main thread: never at once).
void post_to_main(std::function<void()> fn) {
  // The source is attached to the default main context, which GLib allows from any thread. The
  // function moves to the heap because the caller's copy is gone by the time it runs; the source
  // owns it, and the destroy callback deletes it once G_SOURCE_REMOVE has ended the source.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Ends every process this one started (the encoder among them) and then this
// one, at once. The engine's worker threads are not waited for.
[[noreturn]] void end_program(AppState* state) {
  // Raised before the kills, so the flag is already set when a worker notices that its child has
  // died. `state` may be null, and then only the processes are ended.
  if (state != nullptr) state->cancel_requested = true;
  const pid_t self = getpid();
  for (int round = 0; round < 2; ++round) {  // twice: a worker may have just started one
    if (DIR* proc = opendir("/proc")) {
      while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Process directories in /proc have purely numeric names. "self" stops the conversion at
        // its first character and "12x" leaves a rest, so both are skipped.
        if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The second field is the process name in parentheses, and the name may itself hold spaces
        // and parentheses. Searching from the end copes with that: in "812 (a) b) S 700 1" the
        // last ')' leaves " S 700 1", which gives state S and parent 700.
        auto paren = line.rfind(')');
        if (paren == std::string::npos) continue;
        char state_char = 0;
        long ppid = 0;
        // The number compared is the parent's pid, so this matches direct children only.
        if (std::sscanf(line.c_str() + paren + 1, " %c %ld", &state_char, &ppid) == 2 && ppid == self) {
          kill(static_cast<pid_t>(pid), SIGKILL);
        }
      }
      closedir(proc);
    }
  }
  // `_exit` skips stdio's own flush, so all output streams are written out here. It also skips
  // static destructors, which would otherwise tear down objects that worker threads are still
  // using.
  std::fflush(nullptr);
  _exit(0);
}

// ---------------------------------------------------------------------------
// Events: emitted from any thread, delivered on the main thread, all pending
// ones in one script call per main-loop turn, in emission order.

struct Host;
// Declared ahead because queue_event, which is defined first, schedules it.
void flush_events(Host& host);

struct EventQueue {
  std::mutex mutex;
  // State below is protected by mutex.
  std::vector<std::pair<std::string, std::string>> pending;  // name, payload JSON
  // True from the moment a flush is posted until flush_events takes the batch, so at most one
  // flush waits in the main loop however many events arrive.
  bool flush_scheduled = false;
};

// ---------------------------------------------------------------------------

struct Host {
  // Shared because each command thread holds its own reference while it runs.
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  // Set once in run() and copied into each command thread; it ends in queue_event, which may be
  // called from any thread.
  EventSink sink;
  EventQueue events;

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string origin;  // the only origin that may invoke
  // Set by the first finished load and not reset. It decides whether the death of the web process
  // is a failed start or a reason to reload.
  bool page_loaded = false;

  // Page subscriptions: id -> event name. Main thread only.
  std::map<std::uint64_t, std::string> listeners;
  // Keeps counting when a new document clears the listeners, so an id handed to an earlier
  // document never names a later subscription.
  std::uint64_t next_listener = 1;

  // Drag in progress over the window.
  bool drag_inside = false;

  // Cleared when the first answer is sent, so the time is printed once.
  bool report_startup = false;
};

// The signal handlers are connected with null user data and reach the host through this pointer.
// run() sets it before it connects any of them.
Host* g_host = nullptr;

// `payload_json` must already be valid JSON, since flush_events splices it into the batch text
// unchanged.
void queue_event(Host& host, std::string name, std::string payload_json) {
  bool schedule = false;
  {
    std::lock_guard lock(host.events.mutex);
    host.events.pending.emplace_back(std::move(name), std::move(payload_json));
    // Only the call that turns the flag from false to true posts a flush. If three events arrive
    // before the main loop turns, the first schedules it and the other two just join the batch.
    schedule = !std::exchange(host.events.flush_scheduled, true);
  }
  // Posted after the lock is released. Capturing the host by reference is sound because the one
  // Host is a static in run().
  if (schedule) post_to_main([&host] { flush_events(host); });
}

// Must run on the main thread: it reads the listeners and the view, which no lock protects.
void flush_events(Host& host) {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(host.events.mutex);
    // Taking the batch and clearing the flag under one lock means no event is lost: one queued
    // before this is in the batch, and one queued after it finds the flag false and schedules
    // another flush.
    batch.swap(host.events.pending);
    host.events.flush_scheduled = false;
  }
  std::string text = "[";
  bool any = false;
  for (const auto& [name, payload] : batch) {
    // Whether anyone listens is decided at delivery, not at emission. An event without a
    // subscriber at this point is dropped, and one that several ids subscribe to is still sent
    // once.
    bool wanted = false;
    for (const auto& [id, event] : host.listeners) wanted = wanted || event == name;
    if (!wanted) continue;
    if (any) text += ',';
    // Each entry is a pair, so two events give a text like [["a",1],["b",{"x":2}]]. The `replace`
    // handler turns invalid UTF-8 into U+FFFD where the default would throw.
    text += '[' + json(name).dump(-1, ' ', false, json::error_handler_t::replace) + ',' + payload + ']';
    any = true;
  }
  text += ']';
  if (!any || host.view == nullptr) return;
  // The events travel as one JSON text argument, never as script source.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  // The "s" format copies the text into the variant, so the local string may go away while the
  // script call is still pending.
  g_variant_dict_insert(&arguments, "batch", "s", text.c_str());
  webkit_web_view_call_async_javascript_function(host.view, "window.__mivoraDeliver(batch)", -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

// ---------------------------------------------------------------------------
// The bridge.

struct Invocation {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Answers one invocation and drops the two references that on_script_message took, so it must run
// exactly once per call, on the main thread. The page receives JSON text holding either an "ok" or
// an "error" member.
void finish(Invocation call, const Reply& reply) {
  json envelope = reply.error ? json{{"error", *reply.error}} : json{{"ok", reply.value}};
  std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_string(call.context, text.c_str());
  webkit_script_message_reply_return_value(call.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(call.reply);
  g_object_unref(call.context);
  // Runs after the reply has been handed to WebKit. The clock value is converted to microseconds:
  // 12 s and 345678900 ns print as 12345678.
  if (std::exchange(g_host->report_startup, false)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first-invoke %lld\n", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    std::fflush(stdout);
  }
}

// GTK allocations are in logical pixels, and the scale factor turns them into device pixels: 800
// by 600 at scale 2 is reported as 1600 by 1200. The size is that of the web view, without the
// window's decorations.
json window_inner_size(Host& host) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(host.view), &allocation);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(host.window));
  return {{"width", allocation.width * scale}, {"height", allocation.height * scale}};
}

void toggle_devtools(Host& host) {
  WebKitSettings* settings = webkit_web_view_get_settings(host.view);
  // WebKit offers the inspector only with developer extras enabled, so this comes before the
  // inspector is used. The setting stays on after the inspector is closed.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(host.view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

// A granted platform operation, on the main thread.
void run_operation(Host& host, const std::string& op, const json& args, ReplyFn done) {
  // `done` carries the reply, and each branch that returns has either called it or passed it on.
  // Arguments of the wrong type throw ArgError instead, which handle_invoke turns into an error
  // reply.
  if (op == "dialog:open") return dialog_open(host.window, args, std::move(done));
  if (op == "dialog:save") return dialog_save(host.window, args, std::move(done));
  if (op == "dialog:message") return dialog_message(host.window, args, std::move(done));
  if (op == "opener:open_url") return opener_open_url(host.window, args, std::move(done));
  if (op == "opener:reveal_item_in_dir") return opener_reveal_item_in_dir(host.window, args, std::move(done));
  if (op == "event:listen") {
    auto event = required_string_arg(args, op, "event");
    // Ids are handed out from 1 upwards; the page gets the id as the reply and sends it back to
    // unsubscribe.
    auto id = host.next_listener++;
    host.listeners.emplace(id, std::move(event));
    return done(Reply::ok(id));
  }
  if (op == "event:unlisten") {
    auto it = args.find("id");
    // The JSON parser stores non-negative integers as unsigned, so -1, 1.5 and "3" are all
    // rejected here.
    if (it == args.end() || !it->is_number_unsigned()) {
      throw ArgError{"invalid args `id` for command `event:unlisten`: expected a subscription id"};
    }
    // Erasing an unknown id does nothing, so unsubscribing twice, or after a new document has
    // cleared the map, still succeeds.
    host.listeners.erase(it->get<std::uint64_t>());
    return done(Reply::ok());
  }
  if (op == "event:emit" || op == "event:emit_to") {
    // Called only for its check: `event:emit_to` must name a target, while `event:emit` may leave
    // it out.
    if (op == "event:emit_to") required_string_arg(args, op, "target");
    auto event = required_string_arg(args, op, "event");
    auto target = string_arg(args, op, "target");
    // There is a single window, so an event aimed at another label is answered with success but
    // queued for nobody.
    if (!target || *target == kWindowLabel) {
      // `args` is const, and looking up a missing key with [] on a const JSON object is undefined,
      // hence the test first. A missing payload is sent as null.
      json payload = args.contains("payload") ? args["payload"] : json(nullptr);
      // The page's own events take the same queue as the engine's. They keep their order among
      // them and reach the page in a later turn of the main loop, not within this call.
      queue_event(host, std::move(event), payload.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    return done(Reply::ok());
  }
  if (op == "app:name") return done(Reply::ok(kProductName));
  if (op == "app:version") return done(Reply::ok(kVersion));
  if (op == "app:identifier") return done(Reply::ok(kIdentifier));
  if (op == "window:title") return done(Reply::ok(gtk_window_get_title(host.window)));
  if (op == "window:inner_size") return done(Reply::ok(window_inner_size(host)));
  if (op == "window:scale_factor") return done(Reply::ok(gtk_widget_get_scale_factor(GTK_WIDGET(host.window))));
  if (op == "window:is_maximized") return done(Reply::ok(static_cast<bool>(gtk_window_is_maximized(host.window))));
  if (op == "window:is_focused") return done(Reply::ok(static_cast<bool>(gtk_window_is_active(host.window))));
  if (op == "window:toggle_maximize") {
    if (gtk_window_is_maximized(host.window)) {
      gtk_window_unmaximize(host.window);
    } else {
      gtk_window_maximize(host.window);
    }
    return done(Reply::ok());
  }
  if (op == "webview:toggle_devtools") {
    toggle_devtools(host);
    return done(Reply::ok());
  }
  // Reached by a name that access_for grants but that has no branch above, so a new entry in the
  // granted list needs a branch here as well.
  done(Reply::fail(not_found_text(op)));
}

// The checks run in a fixed order: the shape of the message, the origin of the document, the type
// of the arguments, then the access list. Nothing is executed before all of them have passed.
void handle_invoke(Host& host, const std::string& message, Invocation call) {
  auto done = [call](Reply reply) { finish(call, reply); };
  // With exceptions turned off, malformed text yields a discarded value. That is not an object, so
  // the next test covers it too.
  json request = json::parse(message, nullptr, false);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return done(Reply::fail("invalid invocation: expected {cmd, args}"));
  }
  const std::string cmd = request["cmd"].get<std::string>();
  // The address is read on every call because the view may show another document by now. A view
  // without an address is refused like a foreign origin.
  const char* uri = webkit_web_view_get_uri(host.view);
  if (uri == nullptr || !same_origin(uri, host.origin)) return done(Reply::fail(not_allowed_text(cmd)));

  json args = request.contains("args") ? request["args"] : json::object();
  if (!args.is_object()) {
    return done(Reply::fail("invalid args for command `" + cmd + "`: expected an object, got " + args.type_name()));
  }
  switch (access_for(cmd)) {
    case Access::app_command:
      // A command may wait (cancel_current waits for the encoder to end), so it
      // runs off the main thread; its reply comes back to it.
      std::thread([state = host.state, sink = host.sink, cmd, args = std::move(args), done]() mutable {
        // This thread works on its own copies and on a shared reference to the state; it does not
        // touch `host`, whose other fields belong to the main thread.
        Reply reply = Reply::ok();
        try {
          auto result = invoke_command(cmd, args, state, sink);
          if (!result) {
            reply = Reply::fail(not_found_text(cmd));
          } else if (!result->ok()) {
            reply = Reply::fail(*result->error);
          }
        } catch (const std::exception& e) {
          // An exception that left a thread's function would end the whole program, so it becomes
          // an error reply instead.
          reply = Reply::fail(e.what());
        }
        // The reply uses WebKit and JavaScriptCore objects that belong to the main thread, so only
        // the finished result crosses over.
        post_to_main([done = std::move(done), reply = std::move(reply)] { done(reply); });
      }).detach();
      return;
    case Access::granted:
      try {
        // `done` is passed as a copy, so the catch branch below still has one to answer with.
        return run_operation(host, cmd, args, done);
      } catch (const ArgError& e) {
        return done(Reply::fail(e.text));
      }
    case Access::refused:
      return done(Reply::fail(not_allowed_text(cmd)));
    case Access::unknown:
      return done(Reply::fail(not_found_text(cmd)));
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // The answer may be sent long after this handler has returned, so both the reply and its context
  // are kept alive with a reference of their own; finish() releases them.
  Invocation call{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  if (!jsc_value_is_string(value)) {
    finish(call, Reply::fail("invalid invocation: expected JSON text"));
    // TRUE tells WebKit that the reply is taken care of, here and for an answer that comes later.
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  handle_invoke(*g_host, message, call);
  return TRUE;
}

// ---------------------------------------------------------------------------
// The page's assets under mivora://localhost/.

std::string request_path(const char* raw) {
  std::string path = raw != nullptr && *raw != '\0' ? raw : "/";
  // "/a%20b.js" becomes "/a b.js". GLib returns null for a malformed escape, and then the path is
  // kept as it was sent.
  if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
    path = decoded;
    g_free(decoded);
  }
  return path;
}

// Answers a request for the program's scheme from the embedded assets, either with the whole body
// and status 200 or with a not-found error.
void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  auto asset = find_asset(kEmbeddedAssets, request_path(webkit_uri_scheme_request_get_path(request)));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page assets are missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves into a heap string that the GBytes points into without copying; it is deleted
  // when the last reference to the bytes goes. Only the body is moved out, so the asset's content
  // type stays usable below.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so this one can go. The size had to be read
  // before.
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
// The web view's behaviour: stays on its origin, opens no windows, no zoom,
// takes dropped files for the page.

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning TRUE means that the decision has been made here; FALSE leaves it to WebKit's
  // default.
  Host& host = *g_host;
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
      // Covers links and scripts that ask for a new window; they are dropped, not opened in this
      // view.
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

// Null tells WebKit that no view was made, so the request for a new window comes to nothing.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  // Setting the level emits the same notification again. The comparison ends that second call at
  // once; without it the handler would keep calling itself.
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  Host& host = *g_host;
  if (event == WEBKIT_LOAD_COMMITTED) host.listeners.clear();  // a new document subscribes anew
  if (event == WEBKIT_LOAD_FINISHED) host.page_loaded = true;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  // Both errors belong to normal use: a load cancelled on the way, and a navigation that
  // on_decide_policy turned down. They are not logged.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  std::fprintf(stderr, "mivora: cannot load %s: %s\n", uri, error->message);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  // A page that has never loaded might end its process on every attempt, and reloading could then
  // go on without end, so this case is a failed start.
  if (!g_host->page_loaded) fail_start("the web view's process ended before the page loaded");
  std::fprintf(stderr, "mivora: the web view's process ended (%d); reloading\n", static_cast<int>(reason));
  webkit_web_view_reload(g_host->view);
}

// File drop. WebKit's own drop handling would hand the page files without
// their paths, or navigate to a dropped file; the window takes drops over
// itself and reports the full paths to the page.

void emit_drag(Host& host, const char* name, json payload) {
  queue_event(host, name, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer) {
  Host& host = *g_host;
  // Handlers connected with g_signal_connect run before the class handler of this signal, so
  // stopping the emission here keeps WebKit's own drag handling from running.
  g_signal_stop_emission_by_name(widget, "drag-motion");
  // take_drops asks GTK for no default behaviour, so the source learns only from this call that a
  // drop is accepted, and as a copy.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  json position = {{"x", x}, {"y", y}};
  // The first motion at (10, 20) emits enter and then over; later ones emit only over. The paths
  // are still empty on enter because the data is requested only at the drop.
  if (!std::exchange(host.drag_inside, true)) emit_drag(host, "window:drag-enter", {{"paths", json::array()}, {"position", position}});
  emit_drag(host, "window:drag-over", {{"position", position}});
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  // A leave is passed on only while a drag is marked as inside, so a second one in a row emits
  // nothing.
  Host& host = *g_host;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before a drop too; the page only uses the drop.
  if (std::exchange(host.drag_inside, false)) emit_drag(host, "window:drag-leave", nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, int, int, guint time, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-drop");
  // Only asks for the data. It arrives in on_drag_data_received, which also has to finish the
  // drag.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, int x, int y, GtkSelectionData* data, guint,
                           guint time, gpointer) {
  Host& host = *g_host;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  json paths = json::array();
  if (char** uris = gtk_selection_data_get_uris(data)) {
    for (char** uri = uris; *uri != nullptr; ++uri) {
      // Null comes back for anything that is not a local file address, and such entries are
      // skipped. An address ending in /tmp/a%20b.mp4 gives the path /tmp/a b.mp4.
      if (char* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.push_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // Called for every drop, since the source waits for the outcome. It counts as successful only if
  // at least one path was found, and the FALSE keeps the source from deleting its files.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  host.drag_inside = false;
  if (!paths.empty()) emit_drag(host, "window:drop", {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

void take_drops(GtkWidget* view) {
  // Zero flags turn off all of GTK's default handling, so the four handlers below must do
  // everything themselves: report the status, fetch the data and finish the drag.
  gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

// ---------------------------------------------------------------------------
// The window.

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) { end_program(g_host->state.get()); }

// Emitted when the page closes itself by script; it ends the program just as closing the window
// does.
void on_view_close(WebKitWebView*, gpointer) { end_program(g_host->state.get()); }

// Returns a list of one icon that the caller owns together with its reference, or null if the
// image cannot be decoded. The program then starts without an icon.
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

// The content manager can be given to a view only at construction, so it is set up first with the
// script and the message handler.
WebKitWebView* create_view(WebKitWebContext* context, bool automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // A string_view need not end in a null character, but the call below expects a C string, hence
  // the copy.
  std::string script(kBridgeScript);
  // Injected at document start, so the bridge exists before the page's own scripts run. Subframes
  // do not get it.
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // Connected before the handler is registered, so no message can arrive unheard. The part after
  // "::" must equal the name registered below.
  g_signal_connect(content, "script-message-with-reply-received::mivora", G_CALLBACK(on_script_message), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "mivora", nullptr)) {
    fail_start("cannot register the page's message handler");
  }

  // The new widget carries a floating reference, which the window takes over when run() adds the
  // view to it.
  GObject* object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content, "is-controlled-by-automation", automation, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  if (object == nullptr) fail_start("cannot create the web view");
  auto* view = WEBKIT_WEB_VIEW(object);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create_web_view), nullptr);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  take_drops(GTK_WIDGET(view));
  return view;
}

#ifdef MIVORA_AUTOMATION
// Hands the automation session the view that is already on screen instead of making another.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_host->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kPackageName);
  webkit_application_info_set_version(info, 0, 1, 3);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}
#endif

}  // namespace

int run(const LaunchOptions& options) {
  // Static, so that the references and pointers held by posted functions and signal handlers stay
  // valid until the process ends.
  static Host host;
  g_host = &host;
  // The views are copied into strings here because the event is delivered later, when the caller's
  // buffers may be gone.
  host.sink = [](std::string_view event, std::string_view payload) {
    queue_event(*g_host, std::string(event), std::string(payload));
  };

  host.report_startup = options.report_startup;
  // Set before GTK starts because GTK derives the window's class from the program name.
  g_set_prgname(kPackageName);
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) fail_start("cannot open the display");

#ifdef MIVORA_DEV_SERVER
  // Everything that compares origins reads this field, so it has to be set before the first load.
  host.origin = kDevServerOrigin;
#else
  host.origin = kAssetOrigin;
#endif

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Lets requests to the scheme follow the CORS rules, as the page's own script requests need.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
#ifdef MIVORA_AUTOMATION
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
#endif

  host.view = create_view(context, options.automation);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) fail_start("cannot create the window");
  host.window = GTK_WINDOW(window);
  gtk_window_set_title(host.window, kWindowTitle);
  gtk_window_set_default_size(host.window, kWindowWidth, kWindowHeight);
  gtk_window_set_resizable(host.window, TRUE);
  if (GList* icons = window_icons()) {
    // The window takes its own references to the icons, so the list and its references are freed
    // right after.
    gtk_window_set_icon_list(host.window, icons);
    g_list_free_full(icons, g_object_unref);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view));

  // By now the scheme, the bridge and all handlers are in place, so nothing of the first load is
  // missed. The origin is stored without a final slash, which same_origin relies on.
  webkit_web_view_load_uri(host.view, (host.origin + "/").c_str());
  gtk_widget_show_all(window);
  gtk_window_present(host.window);
  gtk_widget_grab_focus(GTK_WIDGET(host.view));

  gtk_main();
  // If the loop ends, the program leaves by the same path as when the window is closed, so that
  // its child processes are ended too.
  end_program(host.state.get());
}

}  // namespace mivora::shell
