// The program: start-up, the window, and ending the process.
#include "program.h"

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <mivora/process.h>

#include "bridge.h"
#include "events.h"
#include "grant.h"
#include "host.h"
#include "identity.h"
#include "opener.h"
#include "web_view.h"
#include "webview2_loader.h"

namespace mivora::shell {

namespace {

Host* g_host = nullptr;

// How long an ending program waits for the batch worker to remove the
// partial output of the file it was converting once its encoder is killed.
constexpr auto kPartialCleanupLimit = std::chrono::seconds(3);

constexpr UINT kRunPosted = WM_APP + 1;
constexpr int kIconId = 32512;
constexpr const wchar_t* kDownloadPage = L"https://developer.microsoft.com/microsoft-edge/webview2/";
constexpr const wchar_t* kWindowClass = L"Mivora";
constexpr const wchar_t* kMessageClass = L"Mivora.Messages";

void write_stderr(const std::string& text) {
  // The windowed program has no console; standard error is whatever the
  // starter gave it, or nothing.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// ---------------------------------------------------------------------------
// No runtime: the one dialog of a failed start.

HRESULT CALLBACK on_missing_runtime_dialog(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) open_url_now(reinterpret_cast<const wchar_t*>(lparam));
  return S_OK;
}

void show_missing_runtime_dialog() {
  const std::wstring content =
      std::wstring(L"Could not find the WebView2 Runtime.\n\n"
                   L"Mivora needs it: install it from its download page, <a href=\"") +
      kDownloadPage + L"\">" + kDownloadPage +
      L"</a>\n\n"
      L"It may be installed for another user account, but it is not installed for this one.";
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_missing_runtime_dialog;
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

[[noreturn]] void fail_missing_runtime(const std::string& reason) {
  show_missing_runtime_dialog();
  fail_start("the WebView2 runtime is not installed for this user:\n" + reason);
}

// ---------------------------------------------------------------------------
// The windows: the main window, and a message-only one for posted work.

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (g_host != nullptr) resize_web_view(*g_host);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      if (g_host != nullptr && g_host->controller) g_host->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      // Gone at once for the person, while the batch stops and its partial
      // output is removed.
      ShowWindow(window, SW_HIDE);
      end_program(0);
    case WM_ENDSESSION:
      if (wparam != FALSE) end_program(0);  // the session ends: as closing does
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunPosted) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
    (*fn)();
    return 0;
  }
  if (message == WM_TIMER && wparam == kStopBatchTimer && g_host != nullptr) {
    on_stop_batch_timer(*g_host);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_message_window(HINSTANCE instance) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = message_window_proc;
  type.hInstance = instance;
  type.lpszClassName = kMessageClass;
  if (RegisterClassExW(&type) == 0) fail_start("cannot register the message window's class");
  HWND window = CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window == nullptr) fail_start("cannot create the message window");
  return window;
}

// Per-monitor DPI awareness, asked for at run time (the manifest has no DPI
// entry); on a system without it the window is scaled by the system instead.
void become_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set != nullptr) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

UINT system_dpi() {
  using GetDpi = UINT(WINAPI*)();
  auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForSystem")));
  if (get != nullptr) return get();
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HWND create_main_window(HINSTANCE instance) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = main_window_proc;
  type.hInstance = instance;
  type.lpszClassName = kWindowClass;
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  type.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, 16, 16, 0));
  // The page's own background, until the view paints its first frame.
  type.hbrBackground = CreateSolidBrush(RGB(0x0a, 0x0a, 0x0a));
  if (RegisterClassExW(&type) == 0) fail_start("cannot register the window's class");

  // 1000 x 720 logical units inside the frame, scaled for the display.
  const UINT dpi = system_dpi();
  RECT frame{0, 0, MulDiv(kWindowWidth, static_cast<int>(dpi), 96), MulDiv(kWindowHeight, static_cast<int>(dpi), 96)};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  HWND window = CreateWindowExW(0, kWindowClass, L"Mivora", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) fail_start("cannot create the window");
  return window;
}

// Where the web view keeps its data: %LOCALAPPDATA%\Telvaro (the runtime's
// default, beside the program, is not writable under Program Files).
std::wstring user_data_folder() {
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local))) {
    fail_start("cannot find the local application data folder");
  }
  std::wstring folder = std::wstring(local) + L"\\" + L"Telvaro";
  CoTaskMemFree(local);
  return folder;
}

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  auto* posted = new std::function<void()>(std::move(fn));
  if (g_host == nullptr || !PostMessageW(g_host->messages, kRunPosted, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
    write_stderr("mivora: cannot post to the window's thread\n");
  }
}

void fail_start(const std::string& reason) {
  write_stderr("mivora: " + reason + "\n");
  end_program(kStartFailureExit);
}

void end_after_failure(const std::string& reason) {
  write_stderr("mivora: " + reason + "\n");
  end_program(kStartFailureExit);
}

void end_program(int exit_code) {
  // The encoder is killed and the worker removes its partial output; the
  // job object would end the encoder too, but leave that file behind.
  if (g_host != nullptr) end_batch_now(*g_host, kPartialCleanupLimit);
  kill_all_children();
  // Then at once: no destructor runs, no other thread is waited for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  ExitProcess(static_cast<UINT>(exit_code));
}

int run() {
  // The shared state first, before anything else can run; then the platform.
  static Host host;
  g_host = &host;
  deliver_events_through_main(host);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) fail_start("cannot initialise COM");
  become_dpi_aware();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  host.messages = create_message_window(instance);

  // The web view's runtime, before any window exists: without it the start
  // ends in the runtime's error dialog.
  RuntimeSearch search = find_runtime();
  if (!search.runtime) fail_missing_runtime(search.problem);
  auto created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [instance](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
          // The dialog is modal: shown after this handler has returned.
          post_to_main([] { fail_missing_runtime("the runtime's files are missing"); });
          return S_OK;
        }
        if (FAILED(result) || environment == nullptr) {
          fail_start("cannot start the WebView2 runtime (" + hresult_text(result) + ")");
        }
        g_host->environment = Ref<ICoreWebView2Environment>::share(environment);
        g_host->window = create_main_window(instance);
        ShowWindow(g_host->window, SW_SHOWDEFAULT);
        UpdateWindow(g_host->window);
        create_web_view(*g_host);
        return S_OK;
      });
  const HRESULT started = create_environment(*search.runtime, user_data_folder(), created.get());
  if (started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || started == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
    fail_missing_runtime("cannot load the runtime (" + hresult_text(started) + ")");
  }
  if (FAILED(started)) fail_start("cannot start the WebView2 runtime (" + hresult_text(started) + ")");

  MSG message;
  while (true) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) fail_start("the window's message loop failed");
    if (got == 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  end_program(0);
}

}  // namespace mivora::shell
