// The bridge between the page and the program: the page's messages, decoding
// each call, running it where it belongs, and the reply.
#include "bridge.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "dialogs.h"
#include "dispatch.h"
#include "dropped_files.h"
#include "events.h"
#include "grant.h"
#include "invocation.h"
#include "opener.h"
#include "program.h"
#include "text.h"

namespace mivora::shell {

namespace {

using nlohmann::json;

// An engine command; the events of a batch go to the document that started it.
void run_command(Host& host, Invocation call, ReplyFn done) {
  const auto document = host.document;
  if (call.operation == Operation::start_batch) {
    const auto files = call.args.find("files");
    if (files != call.args.end() && files->is_array()) host.progress.expect(files->size());
  }
  shell::run_command(host, std::move(call), page_sink(host, document), document, std::move(done));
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

// A dialog:* call while another dialog shows waits for it: the first one's
// message loop takes the page's next call (a double click), which would
// otherwise open a dialog inside it. Arguments the dialog cannot use (an
// ArgError) are its answer.
using DialogFn = void (*)(HWND, const json&, ReplyFn);
void one_dialog(Host& host, DialogFn show, const json& args, ReplyFn done) {
  host.dialogs.run([&host, show, args, done = std::move(done)](const std::function<void()>& closed) {
    try {
      show(host.window, args, done);
    } catch (const ArgError& e) {
      done(Reply::fail(e.text));
    }
    closed();
  });
}

// What the shared dispatch needs of Win32 and WebView2.
const PlatformOps& platform_ops(Host& host) {
  static const PlatformOps ops{
      .run_command = [&host](Invocation call, ReplyFn done) { run_command(host, std::move(call), std::move(done)); },
      .dialog_open = [&host](const json& args, ReplyFn done) { one_dialog(host, dialog_open, args, std::move(done)); },
      .dialog_save = [&host](const json& args, ReplyFn done) { one_dialog(host, dialog_save, args, std::move(done)); },
      .dialog_message = [&host](const json& args, ReplyFn done) { one_dialog(host, dialog_message, args, std::move(done)); },
      .open_url = [&host](const json& args, ReplyFn done) { opener_open_url(host, args, std::move(done)); },
      .reveal_item_in_dir = [&host](const json& args, ReplyFn done) { opener_reveal_item_in_dir(host, args, std::move(done)); },
      .emit = [&host](std::string name, std::string payload) {
        post_event(host, std::move(name), std::move(payload), host.document);
      },
      .window_title = [&host] { return json(window_title(host)); },
      .window_inner_size = [&host] { return window_inner_size(host); },
      .window_scale_factor = [&host] { return json(window_scale_factor(host)); },
      .window_is_maximized = [&host] { return json(IsZoomed(host.window) != FALSE); },
      .window_is_focused = [&host] { return json(GetForegroundWindow() == host.window); },
      .window_toggle_maximize = [&host] { ShowWindow(host.window, IsZoomed(host.window) ? SW_RESTORE : SW_MAXIMIZE); },
      .toggle_devtools =
          [&host] {
            if (host.view) host.view->OpenDevToolsWindow();
          },
  };
  return ops;
}

// The dropped files' paths, and the names that cannot travel to the page.
void take_drop(Host& host, ICoreWebView2WebMessageReceivedEventArgs* args, const std::vector<std::string>& not_sent) {
  auto args2 = Ref<ICoreWebView2WebMessageReceivedEventArgs>::share(args).query<ICoreWebView2WebMessageReceivedEventArgs2>(
      IID_ICoreWebView2WebMessageReceivedEventArgs2);
  Ref<ICoreWebView2ObjectCollectionView> objects;
  UINT32 count = 0;
  // A drop that only names refused files may carry no objects.
  if (!args2 || FAILED(args2->get_AdditionalObjects(objects.put())) || !objects || FAILED(objects->get_Count(&count))) {
    count = 0;
  }
  std::vector<std::string> paths;
  std::vector<std::string> refused;
  // Files the web view would not hand over at all: the page names them.
  for (const auto& name : not_sent) refused.push_back(name + " (the web view did not hand it over)");
  for (UINT32 i = 0; i < count; ++i) {
    Ref<IUnknown> object;
    Ref<ICoreWebView2File> file;
    if (SUCCEEDED(objects->GetValueAtIndex(i, object.put()))) file = object.query<ICoreWebView2File>(IID_ICoreWebView2File);
    LPWSTR raw = nullptr;
    const bool has_path = file && SUCCEEDED(file->get_Path(&raw));
    const std::wstring path = take_co_text(raw);
    // A dropped folder handle or anything else that names no file is told
    // about like a file that cannot be used.
    if (!has_path || path.empty()) {
      refused.push_back("a dropped item (not a file with a path)");
      continue;
    }
    if (auto text = utf8(path)) {
      paths.push_back(std::move(*text));
    } else {
      refused.push_back(utf8_for_display(path) + " (its name is not valid Unicode text)");
    }
  }
  // Shown and told after the event handler has returned.
  post_to_main([&host, document = host.document, paths = std::move(paths), refused = std::move(refused)]() mutable {
    if (host.document != document) return;
    if (!refused.empty()) {
      host.dialogs.run([&host, refused](const std::function<void()>& closed) {
        show_not_added(host.window, refused);
        closed();
      });
    }
    if (paths.empty()) return;
    // Folders become their videos off the UI thread; the page hears of the
    // drop once that is done, unless it has been replaced meanwhile.
    expand_drop(host, std::move(paths), nullptr, [&host, document](DroppedFiles files) {
      if (!files.payload.empty()) post_event(host, "window:drop", std::move(files.payload), document);
    });
  });
}

}  // namespace

HRESULT on_page_message(Host& host, ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (program_ending()) return S_OK;  // nothing new starts
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Source(&raw))) return S_OK;
  const auto source = utf8(take_co_text(raw));
  // The sender as the view reports it; what the message says of itself does not count.
  if (!source || !is_page_source(*source)) return S_OK;
  raw = nullptr;
  std::optional<std::string> text;
  std::string as_json;
  if (SUCCEEDED(args->TryGetWebMessageAsString(&raw))) {
    text = utf8(take_co_text(raw));
    if (!text) text = std::string();  // not Unicode text: no message of the bridge
  } else {
    // Not text: its id, if any, to answer as the other host does.
    raw = nullptr;
    if (SUCCEEDED(args->get_WebMessageAsJson(&raw))) as_json = utf8(take_co_text(raw)).value_or("");
  }
  PageMessage message = read_page_message(*source, text ? std::optional<std::string_view>(*text) : std::nullopt, as_json);
  text.reset();  // a large message is let go of at once
  switch (message.kind) {
    case PageMessage::Kind::ignored:
      return S_OK;
    case PageMessage::Kind::drop:
      take_drop(host, args, message.refused_names);
      return S_OK;
    case PageMessage::Kind::refused:
      post_to_page(host, reply_message(message.id, Reply::fail(message.error)));
      return S_OK;
    case PageMessage::Kind::call:
      break;
  }

  raw = nullptr;
  std::string view_uri;
  if (host.view && SUCCEEDED(host.view->get_Source(&raw))) view_uri = utf8(take_co_text(raw)).value_or("");
  // Run in a later turn: a call may show a modal dialog, which must not run
  // inside a WebView2 event handler. The reply goes to the document that asked.
  const auto document = host.document;
  post_to_main([&host, document, id = message.id, envelope = std::move(message.envelope), view_uri = std::move(view_uri)] {
    if (host.document != document || program_ending()) return;
    ReplyFn done = [&host, document, id](Reply reply) {
      if (host.document == document && !program_ending()) post_to_page(host, reply_message(id, reply));
    };
    Decoded decoded = decode_invocation(envelope, host.origin, view_uri);
    if (!decoded.call) return done(Reply::fail(decoded.error));
    try {
      dispatch(platform_ops(host), host.subscriptions, std::move(*decoded.call), done);
    } catch (const ArgError& e) {
      done(Reply::fail(e.text));
    }
  });
  return S_OK;
}

void stop_batch(Host& host, std::uint64_t last_document) {
  if (!ask_batch_to_stop(host, last_document)) return;
  // Asked again in 100 ms (one timer for all requests, up to the latest document).
  host.stop_up_to = std::max(host.stop_up_to, last_document);
  SetTimer(host.messages, kStopBatchTimer, 100, nullptr);
}

void on_stop_batch_timer(Host& host) {
  KillTimer(host.messages, kStopBatchTimer);
  stop_batch(host, host.stop_up_to);
}

}  // namespace mivora::shell
