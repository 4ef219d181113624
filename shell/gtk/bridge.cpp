// The bridge between the page and the program: decoding each invocation,
// running it where it belongs, and the reply.
#include "bridge.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include <mivora/commands.h>

#include "arguments.h"
#include "dialogs.h"
#include "dispatch.h"
#include "events.h"
#include "grant.h"
#include "guarded.h"
#include "identity.h"
#include "invocation.h"
#include "launcher_entry.h"
#include "notification.h"
#include "opener.h"

namespace mivora::shell {

extern const std::string_view kBridgeScript;
extern const std::string_view kBridgeWorldScript;

namespace {

using nlohmann::json;

constexpr const char* kBridgeWorld = "mivora-bridge";

// Answers one invocation and lets go of it.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void finish(Host& host, PendingReply call, const Reply& reply) {
  const std::string text = reply_text(reply);
  JSCValue* value = jsc_value_new_string(call.context, text.c_str());
  webkit_script_message_reply_return_value(call.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(call.reply);
  g_object_unref(call.context);
  if (std::exchange(host.report_startup, false)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first-invoke %lld\n", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    std::fflush(stdout);
  }
}

// An engine command; the events of a batch go to the document that started it.
void run_command(Host& host, Invocation call, ReplyFn done) {
  const auto document = host.document;
  auto sink = with_batch_notification(host, document, page_sink(host, document));
  if (call.cmd == "start_batch") {
    const auto files = call.args.find("files");
    sink = with_launcher_progress(files != call.args.end() && files->is_array() ? files->size() : 0, std::move(sink));
  }
  shell::run_command(host, std::move(call), std::move(sink), document, std::move(done));
}

json window_inner_size(Host& host) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(host.view), &allocation);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(host.window));
  return {{"width", allocation.width * scale}, {"height", allocation.height * scale}};
}

void toggle_devtools(Host& host) {
  WebKitSettings* settings = webkit_web_view_get_settings(host.view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(host.view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

// A dialog:* call while another dialog shows waits for it (two calls from a
// double click can both arrive before the first dialog is up): the dialog
// service queues every dialog.
using DialogFn = void (*)(GtkWindow*, const json&, ReplyFn);
void one_dialog(Host& host, DialogFn show, const json& args, ReplyFn done) { show(host.window, args, std::move(done)); }

// What the shared dispatch needs of GTK and WebKit.
const PlatformOps& platform_ops(Host& host) {
  static const PlatformOps ops{
      .run_command = [&host](Invocation call, ReplyFn done) { run_command(host, std::move(call), std::move(done)); },
      .dialog_open = [&host](const json& args, ReplyFn done) { one_dialog(host, dialog_open, args, std::move(done)); },
      .dialog_save = [&host](const json& args, ReplyFn done) { one_dialog(host, dialog_save, args, std::move(done)); },
      .dialog_message = [&host](const json& args, ReplyFn done) { one_dialog(host, dialog_message, args, std::move(done)); },
      .open_url = [&host](const json& args, ReplyFn done) { opener_open_url(host.window, args, std::move(done)); },
      .reveal_item_in_dir =
          [&host](const json& args, ReplyFn done) { opener_reveal_item_in_dir(host.window, args, std::move(done)); },
      .emit = [&host](std::string name, std::string payload) {
        post_event(host, std::move(name), std::move(payload), host.document);
      },
      .window_title = [&host] { return json(gtk_window_get_title(host.window)); },
      .window_inner_size = [&host] { return window_inner_size(host); },
      .window_scale_factor = [&host] { return json(gtk_widget_get_scale_factor(GTK_WIDGET(host.window))); },
      .window_is_maximized = [&host] { return json(static_cast<bool>(gtk_window_is_maximized(host.window))); },
      .window_is_focused = [&host] { return json(static_cast<bool>(gtk_window_is_active(host.window))); },
      .window_toggle_maximize =
          [&host] {
            if (gtk_window_is_maximized(host.window)) {
              gtk_window_unmaximize(host.window);
            } else {
              gtk_window_maximize(host.window);
            }
          },
      .toggle_devtools = [&host] { toggle_devtools(host); },
  };
  return ops;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  Host& host = *static_cast<Host*>(data);
  PendingReply call{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  ReplyFn done = [&host, call](Reply answer) { finish(host, call, answer); };
  if (host.ending) {
    done(Reply::fail(kEndingError));  // the program is ending: nothing new starts
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    done(Reply::fail("invalid invocation: expected JSON text"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const std::string message(text);
  g_free(text);
  const char* view_uri = webkit_web_view_get_uri(host.view);
  Decoded decoded = decode_invocation(message, host.origin, view_uri != nullptr ? view_uri : "");
  if (!decoded.call) {
    done(Reply::fail(decoded.error));
    return TRUE;
  }
  try {
    dispatch(platform_ops(host), host.subscriptions, std::move(*decoded.call), done);
  } catch (const ArgError& e) {
    done(Reply::fail(e.text));
  }
  return TRUE;
}

WebKitUserScript* top_frame_script(const Host& host, std::string_view source, const char* world) {
  const std::string text(source);
  const std::string pattern = host.origin + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  if (world == nullptr) {
    return webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  }
  return webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr);
}

}  // namespace

bool install_bridge(Host& host, WebKitUserContentManager* content) {
  for (auto [source, world] : {std::pair{kBridgeWorldScript, kBridgeWorld}, std::pair<std::string_view, const char*>{kBridgeScript, nullptr}}) {
    WebKitUserScript* script = top_frame_script(host, source, world);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(content, "script-message-with-reply-received::mivora", MIVORA_GUARDED(on_script_message), &host);
  return webkit_user_content_manager_register_script_message_handler_with_reply(content, "mivora", kBridgeWorld);
}

namespace {

struct StopAgain {
  Host* host;
  std::uint64_t last_document;
};

gboolean stop_batch_again(gpointer data) {
  const auto* again = static_cast<StopAgain*>(data);
  stop_batch(*again->host, again->last_document);
  return G_SOURCE_REMOVE;
}

}  // namespace

void stop_batch(Host& host, std::uint64_t last_document) {
  host.pages_gone_through = std::max(host.pages_gone_through, last_document);
  if (!ask_batch_to_stop(host, last_document)) return;
  g_timeout_add_full(G_PRIORITY_DEFAULT, 100, guarded<stop_batch_again>, new StopAgain{&host, last_document},
                     [](gpointer data) { delete static_cast<StopAgain*>(data); });
}

}  // namespace mivora::shell
