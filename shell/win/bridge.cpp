// The bridge between the page and the program: the page's messages, decoding
// each call, running it where it belongs, and the reply.
#include "bridge.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <mivora/commands.h>

#include "arguments.h"
#include "dialogs.h"
#include "events.h"
#include "grant.h"
#include "identity.h"
#include "invocation.h"
#include "opener.h"
#include "text.h"

namespace mivora::shell {

namespace {

using nlohmann::json;

// An engine command, on the command thread (cancel_current waits for the
// encoder); its reply comes back to the UI thread. Events of a batch go to the
// document that started it.
void run_command(Host& host, Invocation call, ReplyFn done) {
  const auto document = host.document;
  auto job = [&host, call = std::move(call), done, document, sink = page_sink(host, document)]() {
    Reply reply = Reply::ok();
    try {
      auto result = invoke_command(call.cmd, call.args, host.state, sink);
      if (!result) {
        reply = Reply::fail(not_found_text(call.cmd));
      } else if (!result->ok()) {
        reply = Reply::fail(*result->error);
      } else if (call.operation == Operation::start_batch) {
        host.batch_files = call.args["files"].get<std::vector<std::string>>();
        host.batch_document = document;
      }
    } catch (const std::exception& e) {
      reply = Reply::fail(e.what());
    }
    post_to_main([done, reply = std::move(reply)] { done(reply); });
  };
  try {
    host.commands.post(std::move(job));
  } catch (const std::system_error& e) {
    done(Reply::fail(std::string("Could not run the command: ") + e.what()));
  }
}

std::string payload_text(const json& args) {
  const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
  return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

json window_inner_size(const Host& host) {
  RECT client{};
  GetClientRect(host.window, &client);
  return {{"width", client.right - client.left}, {"height", client.bottom - client.top}};
}

double window_scale_factor(const Host& host) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get != nullptr ? get(host.window) : 96;
  return dpi / 96.0;
}

std::string window_title(const Host& host) {
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(host.window)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(host.window, title.data(), static_cast<int>(title.size()))));
  return utf8_for_display(title);
}

// Every operation the table names, each to its handler. The switch has no
// default: an operation without a handler does not compile.
void dispatch(Host& host, Invocation call, ReplyFn done) {
  const json& args = call.args;
  const std::string& op = call.cmd;
  switch (call.operation) {
    case Operation::start_batch:
    case Operation::cancel_current:
    case Operation::remove_from_queue:
      return run_command(host, std::move(call), std::move(done));
    case Operation::dialog_open:
      return dialog_open(host.window, args, std::move(done));
    case Operation::dialog_save:
      return dialog_save(host.window, args, std::move(done));
    case Operation::dialog_message:
      return dialog_message(host.window, args, std::move(done));
    case Operation::opener_open_url:
      return opener_open_url(host, args, std::move(done));
    case Operation::opener_reveal_item_in_dir:
      return opener_reveal_item_in_dir(host, args, std::move(done));
    case Operation::event_listen:
      return done(Reply::ok(host.subscriptions.listen(required_string_arg(args, op, "event"))));
    case Operation::event_unlisten: {
      auto it = args.find("id");
      if (it == args.end() || !it->is_number_unsigned()) {
        throw ArgError{arg_error_text(op, "id", "expected a subscription id")};
      }
      host.subscriptions.unlisten(it->get<std::uint64_t>());
      return done(Reply::ok());
    }
    case Operation::event_emit:
      post_event(host, required_string_arg(args, op, "event"), payload_text(args), host.document);
      return done(Reply::ok());
    case Operation::event_emit_to: {
      const auto target = required_string_arg(args, op, "target");
      auto event = required_string_arg(args, op, "event");
      if (target == kWindowLabel) post_event(host, std::move(event), payload_text(args), host.document);
      return done(Reply::ok());
    }
    case Operation::app_name:
      return done(Reply::ok(kProductName));
    case Operation::app_version:
      return done(Reply::ok(kVersion));
    case Operation::app_identifier:
      return done(Reply::ok(kIdentifier));
    case Operation::window_title:
      return done(Reply::ok(window_title(host)));
    case Operation::window_inner_size:
      return done(Reply::ok(window_inner_size(host)));
    case Operation::window_scale_factor:
      return done(Reply::ok(window_scale_factor(host)));
    case Operation::window_is_maximized:
      return done(Reply::ok(IsZoomed(host.window) != FALSE));
    case Operation::window_is_focused:
      return done(Reply::ok(GetForegroundWindow() == host.window));
    case Operation::window_toggle_maximize:
      ShowWindow(host.window, IsZoomed(host.window) ? SW_RESTORE : SW_MAXIMIZE);
      return done(Reply::ok());
    case Operation::webview_toggle_devtools:
      if (host.view) host.view->OpenDevToolsWindow();
      return done(Reply::ok());
  }
}

// The dropped files' paths, and the names that cannot travel to the page.
void take_drop(Host& host, ICoreWebView2WebMessageReceivedEventArgs* args) {
  auto args2 = Ref<ICoreWebView2WebMessageReceivedEventArgs>::share(args).query<ICoreWebView2WebMessageReceivedEventArgs2>(
      IID_ICoreWebView2WebMessageReceivedEventArgs2);
  Ref<ICoreWebView2ObjectCollectionView> objects;
  UINT32 count = 0;
  if (!args2 || FAILED(args2->get_AdditionalObjects(objects.put())) || !objects || FAILED(objects->get_Count(&count))) {
    return;
  }
  std::vector<std::string> paths;
  std::vector<std::string> refused;
  for (UINT32 i = 0; i < count; ++i) {
    Ref<IUnknown> object;
    if (FAILED(objects->GetValueAtIndex(i, object.put()))) continue;
    auto file = object.query<ICoreWebView2File>(IID_ICoreWebView2File);
    LPWSTR raw = nullptr;
    if (!file || FAILED(file->get_Path(&raw))) continue;
    const std::wstring path = take_co_text(raw);
    if (auto text = utf8(path)) {
      paths.push_back(std::move(*text));
    } else {
      refused.push_back(utf8_for_display(path) + " (its name is not valid Unicode text)");
    }
  }
  // Shown and told after the event handler has returned.
  post_to_main([&host, document = host.document, paths = std::move(paths), refused = std::move(refused)] {
    if (host.document != document) return;
    if (!refused.empty()) show_not_added(host.window, refused);
    if (!paths.empty()) post_event(host, "window:drop", json{{"paths", paths}}.dump(), document);
  });
}

}  // namespace

HRESULT on_page_message(Host& host, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Source(&raw))) return S_OK;
  const auto source = utf8(take_co_text(raw));
  // The sender as the view reports it; what the message says of itself does not count.
  if (!source || !is_page_source(*source)) return S_OK;
  raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;  // not a text: not ours
  const auto text = utf8(take_co_text(raw));
  if (!text) return S_OK;
  if (is_drop_message(*text)) {
    take_drop(host, args);
    return S_OK;
  }
  auto envelope = envelope_for_page_message(*text, *source);
  const auto id = page_message_id(*text);
  if (!envelope || !id) return S_OK;

  raw = nullptr;
  std::string view_uri;
  if (host.view && SUCCEEDED(host.view->get_Source(&raw))) view_uri = utf8(take_co_text(raw)).value_or("");
  // Run in a later turn: a call may show a modal dialog, which must not run
  // inside a WebView2 event handler. The reply goes to the document that asked.
  const auto document = host.document;
  post_to_main([&host, document, id = *id, envelope = std::move(*envelope), view_uri = std::move(view_uri)] {
    if (host.document != document) return;
    ReplyFn done = [&host, document, id](Reply reply) {
      if (host.document == document) post_to_page(host, reply_message(id, reply));
    };
    Decoded decoded = decode_invocation(envelope, host.origin, view_uri);
    if (!decoded.call) return done(Reply::fail(decoded.error));
    try {
      dispatch(host, std::move(*decoded.call), done);
    } catch (const ArgError& e) {
      done(Reply::fail(e.text));
    }
  });
  return S_OK;
}

void stop_batch(Host& host, std::uint64_t last_document) {
  const auto stopping = [&host, last_document] {
    return host.state->batch_running && host.batch_document <= last_document;
  };
  if (!stopping()) return;
  auto stop = [&host, stopping] {
    if (!stopping()) return;
    for (const auto& file : host.batch_files) remove_from_queue(*host.state, file);
    cancel_current(*host.state);
  };
  try {
    host.commands.post(stop);
  } catch (const std::system_error&) {
    stop();  // no command thread: the UI thread waits for the encoder instead
  }
  // Asked again in 100 ms (one timer for all requests, up to the latest document).
  host.stop_up_to = std::max(host.stop_up_to, last_document);
  SetTimer(host.messages, kStopBatchTimer, 100, nullptr);
}

void on_stop_batch_timer(Host& host) {
  KillTimer(host.messages, kStopBatchTimer);
  stop_batch(host, host.stop_up_to);
}

}  // namespace mivora::shell
