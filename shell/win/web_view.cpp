// The web view: its settings, the page's assets, and what the page may not do.
#include "web_view.h"

#include <shlwapi.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "asset_uri.h"
#include "assets.h"
#include "bridge.h"
#include "dialogs.h"
#include "grant.h"
#include "host_policy.h"
#include "identity.h"
#include "program.h"
#include "text.h"
#include "webview2_host.h"

namespace mivora::shell {

extern const std::string_view kWebView2BridgeScript;

namespace {

template <typename Interface, typename Fn>
Ref<Interface> on(const IID& iid, Fn&& fn) {
  return handler<Interface>(iid, std::forward<Fn>(fn));
}

// ---------------------------------------------------------------------------
// The page's assets under http://mivora.localhost/, decompressed here (the
// view would not decode a Content-Encoding on these responses). Every request
// gets a response, or it would go to the network.

Ref<ICoreWebView2WebResourceResponse> asset_response(Host& host, const std::string& uri) {
  std::optional<Asset> asset;
  Ref<ICoreWebView2WebResourceResponse> response;
  if (auto key = asset_key_for_uri(uri, host.origin)) {
    if (*key == "/" || *key == "/index.html") {
      if (const auto status = test_document_status()) {
        host.environment->CreateWebResourceResponse(nullptr, *status, L"Test status", L"", response.put());
        return response;
      }
    }
    asset = find_asset(kEmbeddedAssets, *key);
  }
  if (!asset) {
    host.environment->CreateWebResourceResponse(nullptr, 500, L"Page assets are missing", L"", response.put());
    return response;
  }
  Ref<IStream> body = Ref<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->body.data()), static_cast<UINT>(asset->body.size())));
  // No content-security policy is sent.
  const std::wstring headers = L"Content-Type: " + wide(asset->content_type) +
                               L"\r\nContent-Length: " + std::to_wstring(asset->body.size());
  host.environment->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(), response.put());
  return response;
}

HRESULT on_resource_requested(Host& host, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Ref<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw = nullptr;
  std::optional<std::string> uri;
  if (SUCCEEDED(args->get_Request(request.put())) && request && SUCCEEDED(request->get_Uri(&raw))) {
    uri = utf8(take_co_text(raw));
  }
  Ref<ICoreWebView2WebResourceResponse> response;
  if (uri) {
    response = asset_response(host, *uri);
  } else {
    // A request that cannot be read is answered too, or it would go to the network.
    host.environment->CreateWebResourceResponse(nullptr, 400, L"Bad Request", L"", response.put());
  }
  if (response) args->put_Response(response.get());
  return S_OK;
}

// ---------------------------------------------------------------------------
// What the page may not do: leave its origin, open windows, use permissions,
// zoom, print, or offer navigation in its context menu.

HRESULT on_navigation_starting(Host& host, ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) return args->put_Cancel(TRUE);
  const auto uri = utf8(take_co_text(raw));
  if (!uri || !same_origin(*uri, host.origin)) return args->put_Cancel(TRUE);
  // The page's own document: its completion is the one that counts.
  UINT64 id = 0;
  if (SUCCEEDED(args->get_NavigationId(&id))) host.page_navigation = id;
  return S_OK;
}

ViewCondition view_condition(const Host& host) {
  return {
      .page_loaded = host.page_loaded,
      .restarting = host.restarting_page,
      .recreated_recently = host.recreated_at != 0 &&
                            GetTickCount64() - host.recreated_at <
                                static_cast<unsigned long long>(std::chrono::milliseconds(kRecreateWindow).count()),
  };
}

// Only the page's own navigations count here: not the runtime's error page
// after a page process ended, nor a navigation cancelled above. One that a
// newer navigation replaced is left to that one; any other failure to load
// the document the host serves itself goes to the shared policy.
HRESULT on_navigation_completed(Host& host, ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  if (FAILED(args->get_NavigationId(&id)) || id != host.page_navigation) return S_OK;
  BOOL ok = FALSE;
  if (SUCCEEDED(args->get_IsSuccess(&ok)) && ok) {
    host.page_loaded = true;
    host.restarting_page = false;
    return S_OK;
  }
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  args->get_WebErrorStatus(&status);
  if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED || program_ending()) return S_OK;
  int http_status = 0;
  if (auto args2 = Ref<ICoreWebView2NavigationCompletedEventArgs>::share(args).query<ICoreWebView2NavigationCompletedEventArgs2>(
          IID_ICoreWebView2NavigationCompletedEventArgs2)) {
    args2->get_HttpStatusCode(&http_status);
  }
  const std::string why = http_status >= 400 ? "HTTP status " + std::to_string(http_status)
                                             : "web error " + std::to_string(static_cast<int>(status));
  note("the page's document did not load (" + why + ")");
  if (failure_action(ViewFailure::page_failed, view_condition(host)) == FailureAction::fatal) {
    fail_soon("the window's page could not be loaded (" + why + ")");
  }
  return S_OK;
}

// A new document: it subscribes anew, hears nothing meant for the one before,
// and a batch that one started has no page left to follow it.
HRESULT on_content_loading(Host& host) {
  ++host.document;
  host.subscriptions.clear();
  stop_batch(host, host.document - 1);
  return S_OK;
}

// alert() reaches the bridge script's dialog:message; should the page's own
// alert still come here, it is shown the same way. confirm() and prompt()
// show nothing and answer "no".
HRESULT on_script_dialog(Host& host, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
  if (FAILED(args->get_Kind(&kind)) || kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT) return S_OK;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Message(&raw))) return S_OK;
  const std::string message = utf8_for_display(take_co_text(raw));
  post_to_main([&host, message] {
    host.dialogs.run([&host, message](const std::function<void()>& closed) {
      show_message(host.window, kProductName, message, "info");
      closed();
    });
  });
  return S_OK;
}

// Only the editing commands stay in the context menu; with none left, no menu.
HRESULT on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  Ref<ICoreWebView2ContextMenuItemCollection> items;
  if (FAILED(args->get_MenuItems(items.put()))) return args->put_Handled(TRUE);
  UINT32 count = 0;
  items->get_Count(&count);
  UINT32 kept = 0;
  for (UINT32 i = count; i-- > 0;) {
    Ref<ICoreWebView2ContextMenuItem> item;
    LPWSTR raw = nullptr;
    bool editing = false;
    if (SUCCEEDED(items->GetValueAtIndex(i, item.put())) && SUCCEEDED(item->get_Name(&raw))) {
      const std::wstring name = take_co_text(raw);
      for (const wchar_t* allowed : {L"undo", L"redo", L"cut", L"copy", L"paste", L"pasteAndMatchStyle", L"selectAll"}) {
        editing = editing || name == allowed;
      }
    }
    if (editing) {
      ++kept;
    } else {
      items->RemoveValueAtIndex(i);
    }
  }
  if (kept == 0) args->put_Handled(TRUE);
  return S_OK;
}

// Zoom (Ctrl with plus, minus, 0) and printing (Ctrl+P) keys do nothing, also
// where the browser's other keys stay on (a debug build).
HRESULT on_accelerator_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  UINT key = 0;
  args->get_VirtualKey(&key);
  const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  if (control && (key == VK_OEM_PLUS || key == VK_OEM_MINUS || key == VK_ADD || key == VK_SUBTRACT || key == '0' ||
                  key == VK_NUMPAD0 || key == 'P')) {
    args->put_Handled(TRUE);
  }
  return S_OK;
}

// The person is told once why the list is gone; a second restart while the
// notice shows adds no second one.
void show_restart_notice(Host& host, bool batch_was_running) {
  if (std::exchange(host.crash_notice_shown, true)) return;
  post_to_main([&host, batch_was_running] {
    host.dialogs.run([&host, batch_was_running](const std::function<void()>& closed) {
      show_message(host.window, kProductName,
                   std::string(kRestartNoticeTitle) + "\n\n" + restart_notice_text(batch_was_running), "warning");
      host.crash_notice_shown = false;
      closed();
    });
  });
}

std::string fatal_failure_text(ViewFailure failure, const ViewCondition& condition) {
  const std::string process = failure == ViewFailure::browser_exited ? "browser process" : "page process";
  if (!condition.page_loaded) return "the web view's " + process + " ended before the page loaded";
  if (condition.restarting) return "the web view's " + process + " ended again while the page was restarting";
  return "the web view's " + process + " ended again within a minute";
}

// A process of the web view failed: the shared policy decides. A renderer
// that is only slow (the encoder may keep the machine busy) is left alone; a
// page whose process ended is reloaded, a view whose browser process ended is
// created anew, each with a notice and the batch stopped; what cannot be
// recovered from ends the program on its fatal path.
HRESULT on_process_failed(Host& host, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind)) || program_ending()) return S_OK;
  ViewFailure failure = ViewFailure::other_process;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) failure = ViewFailure::render_unresponsive;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) failure = ViewFailure::render_exited;
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) failure = ViewFailure::browser_exited;
  const ViewCondition condition = view_condition(host);
  const bool batch_was_running = host.state->batch_running;
  switch (failure_action(failure, condition)) {
    case FailureAction::ignore:
      if (failure == ViewFailure::render_unresponsive) {
        note("the page is not responding (its process is busy)");
        trace("unresponsive: left alone");
      }
      return S_OK;
    case FailureAction::fatal:
      fail_soon(fatal_failure_text(failure, condition));
      return S_OK;
    case FailureAction::reload_with_notice:
      stop_batch(host, host.document);
      host.restarting_page = true;
      host.view->Reload();
      show_restart_notice(host, batch_was_running);
      return S_OK;
    case FailureAction::recreate_view:
      note("the web view's browser process ended; creating the view again");
      stop_batch(host, host.document);
      host.restarting_page = true;
      // Not inside the view's own event handler.
      post_to_main([] { recreate_web_view(); });
      show_restart_notice(host, batch_was_running);
      return S_OK;
  }
  return S_OK;
}

void configure(Host& host) {
  Ref<ICoreWebView2Settings> settings;
  if (FAILED(host.view->get_Settings(settings.put()))) {
    fail_soon("the web view's settings could not be read");
    return;
  }
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);  // ScriptDialogOpening decides
  settings->put_AreHostObjectsAllowed(FALSE);
  if (auto s3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
#ifdef NDEBUG
    s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);  // no reload, print or find
#endif
  }
  // Nothing the person types is kept for filling in later.
  if (auto s4 = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
    s4->put_IsGeneralAutofillEnabled(FALSE);
    s4->put_IsPasswordAutosaveEnabled(FALSE);
  }
  if (auto s5 = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) s5->put_IsPinchZoomEnabled(FALSE);
  // No history to swipe through, and nothing downloaded or browsed for
  // SmartScreen to look up: the page is the program's own.
  if (auto s6 = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) s6->put_IsSwipeNavigationEnabled(FALSE);
  if (auto s8 = settings.query<ICoreWebView2Settings8>(IID_ICoreWebView2Settings8)) s8->put_IsReputationCheckingRequired(FALSE);
  if (auto c2 = host.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, kPageBackground.red, kPageBackground.green, kPageBackground.blue});
  }

  EventRegistrationToken token{};
  ICoreWebView2* view = host.view.get();
  // Requests from every source, workers too, where the runtime can tell them apart.
  auto view22 = host.view.query<ICoreWebView2_22>(IID_ICoreWebView2_22);
  if (!view22 || FAILED(view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                     kPageRequests, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL))) {
    view->AddWebResourceRequestedFilter(kPageRequests, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  view->add_WebResourceRequested(
      on<ICoreWebView2WebResourceRequestedEventHandler>(IID_ICoreWebView2WebResourceRequestedEventHandler,
          [&host](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) { return on_resource_requested(host, a); }).get(),
      &token);
  view->add_NavigationStarting(
      on<ICoreWebView2NavigationStartingEventHandler>(IID_ICoreWebView2NavigationStartingEventHandler,
          [&host](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) { return on_navigation_starting(host, a); }).get(),
      &token);
  view->add_ContentLoading(
      on<ICoreWebView2ContentLoadingEventHandler>(IID_ICoreWebView2ContentLoadingEventHandler,
          [&host](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) { return on_content_loading(host); }).get(),
      &token);
  view->add_NavigationCompleted(
      on<ICoreWebView2NavigationCompletedEventHandler>(IID_ICoreWebView2NavigationCompletedEventHandler,
          [&host](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) { return on_navigation_completed(host, a); }).get(),
      &token);
  view->add_NewWindowRequested(
      on<ICoreWebView2NewWindowRequestedEventHandler>(IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) { return a->put_Handled(TRUE); }).get(),
      &token);
  view->add_PermissionRequested(
      on<ICoreWebView2PermissionRequestedEventHandler>(IID_ICoreWebView2PermissionRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* a) {
            return a->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
          }).get(),
      &token);
  view->add_ScriptDialogOpening(
      on<ICoreWebView2ScriptDialogOpeningEventHandler>(IID_ICoreWebView2ScriptDialogOpeningEventHandler,
          [&host](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* a) { return on_script_dialog(host, a); }).get(),
      &token);
  view->add_ProcessFailed(
      on<ICoreWebView2ProcessFailedEventHandler>(IID_ICoreWebView2ProcessFailedEventHandler,
          [&host](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) { return on_process_failed(host, a); }).get(),
      &token);
  // The page's messages, from the top-level view only (frames have objects of their own).
  view->add_WebMessageReceived(
      on<ICoreWebView2WebMessageReceivedEventHandler>(IID_ICoreWebView2WebMessageReceivedEventHandler,
          [&host](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return on_page_message(host, a); }).get(),
      &token);
  // Nothing is downloaded.
  if (auto view4 = host.view.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    view4->add_DownloadStarting(
        on<ICoreWebView2DownloadStartingEventHandler>(IID_ICoreWebView2DownloadStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* a) {
              a->put_Cancel(TRUE);
              return a->put_Handled(TRUE);
            }).get(),
        &token);
  }
  if (auto view11 = host.view.query<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
    view11->add_ContextMenuRequested(
        on<ICoreWebView2ContextMenuRequestedEventHandler>(IID_ICoreWebView2ContextMenuRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* a) { return on_context_menu(a); }).get(),
        &token);
  }
  host.controller->add_AcceleratorKeyPressed(
      on<ICoreWebView2AcceleratorKeyPressedEventHandler>(IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* a) { return on_accelerator_key(a); }).get(),
      &token);
  host.controller->add_ZoomFactorChanged(
      on<ICoreWebView2ZoomFactorChangedEventHandler>(IID_ICoreWebView2ZoomFactorChangedEventHandler,
          [](ICoreWebView2Controller* controller, IUnknown*) {
            double zoom = 1.0;
            if (SUCCEEDED(controller->get_ZoomFactor(&zoom)) && zoom != 1.0) controller->put_ZoomFactor(1.0);
            return S_OK;
          }).get(),
      &token);
}

// The bridge script runs at the start of every document; the page is loaded
// only once it is in place.
void install_bridge_and_load(Host& host) {
  const std::wstring script = wide(kWebView2BridgeScript);
  const HRESULT added = host.view->AddScriptToExecuteOnDocumentCreated(
      script.c_str(), on<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          [&host](HRESULT result, LPCWSTR) -> HRESULT {
                            if (FAILED(result)) {
                              fail_soon("the page's bridge could not be installed", result);
                              return S_OK;
                            }
                            host.view->Navigate(wide(host.origin + "/").c_str());
                            return S_OK;
                          }).get());
  if (FAILED(added)) fail_soon("the page's bridge could not be installed", added);
}

}  // namespace

void resize_web_view(Host& host) {
  if (!host.controller) return;
  RECT bounds{};
  GetClientRect(host.window, &bounds);
  host.controller->put_Bounds(bounds);
}

void create_web_view(Host& host) {
  constexpr const char* kWhatFailed = "the window's web view could not be created";
  const HRESULT started = host.environment->CreateCoreWebView2Controller(
      host.window, on<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                       IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                       [&host](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                         if (program_ending()) {
                           // Too late (the start was given up): nothing loads
                           // behind the "Error" dialog, and the view goes.
                           if (SUCCEEDED(result) && controller != nullptr) controller->Close();
                           trace("controller: late, closed");
                           return S_OK;
                         }
                         if (FAILED(result) || controller == nullptr) {
                           creation_failed(FAILED(result) ? result : E_POINTER, kWhatFailed);
                           return S_OK;
                         }
                         Ref<ICoreWebView2> view;
                         if (const HRESULT got = controller->get_CoreWebView2(view.put()); FAILED(got) || !view) {
                           fail_soon(kWhatFailed, FAILED(got) ? got : E_POINTER);
                           return S_OK;
                         }
                         host.controller = Ref<ICoreWebView2Controller>::share(controller);
                         host.view = std::move(view);
                         creation_finished();
                         // The controller paints the background from here on;
                         // the encoder and whatever the opener starts do not
                         // inherit the variable.
                         SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
                         configure(host);
                         resize_web_view(host);
                         controller->put_IsVisible(IsIconic(host.window) ? FALSE : TRUE);
                         controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                         install_bridge_and_load(host);
                         return S_OK;
                       }).get());
  if (FAILED(started)) creation_failed(started, kWhatFailed);
}

}  // namespace mivora::shell
