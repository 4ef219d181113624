// The program: start-up, the window, and ending the process.
#include "program.h"

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <shobjidl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

#include <mivora/process.h>

#include "bridge.h"
#include "events.h"
#include "grant.h"
#include "host.h"
#include "identity.h"
#include "opener.h"
#include "text.h"
#include "web_view.h"
#include "host_policy.h"
#include "webview2_host.h"
#include "webview2_loader.h"

namespace mivora::shell {

namespace {

Host* g_host = nullptr;
// The program is ending (closing, or on a failure): nothing new starts.
bool g_ending = false;
// A failure is being reported: the first one is, no later one.
bool g_failed = false;
// The runtime found at start and the web view's data folder, for creating
// the web view again.
const Runtime* g_runtime = nullptr;
std::wstring g_data_folder;
// The task bar's message that the window's button exists (again).
UINT g_taskbar_created = 0;
// post_after's work, by timer id.
std::map<UINT_PTR, std::function<void()>> g_delayed;
UINT_PTR g_next_delayed = 100;
constexpr UINT_PTR kCreationWatchdog = 2;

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

// Every way of ending on a failure: the first failure is reported, no later
// one. The page's calls are refused from here on; the web view is closed,
// the batch stopped (its encoder killed, its partial output removed) and any
// other child ended; the reason goes to standard error, and `show` (a modal
// dialog) runs after any dialog already open, through the one queue; then
// the program ends with exit code 101.
void fail_with(const std::string& reason, std::function<void()> show) {
  if (g_failed) return;
  g_failed = true;
  g_ending = true;
  creation_finished();  // no second report from the watchdog
  write_stderr("mivora: " + reason + "\n");
  if (g_host != nullptr) {
    if (g_host->controller) g_host->controller->Close();
    end_batch_now(*g_host, kPartialCleanupLimit);
  }
  kill_all_children();
  auto dialog = [show = std::move(show)](const std::function<void()>&) {
    show();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(kStartFailureExit));
    ExitProcess(static_cast<UINT>(kStartFailureExit));
  };
  if (g_host == nullptr) return dialog({});
  g_host->dialogs.drop_waiting();
  g_host->dialogs.run(dialog);
}

// A dialog queued before the loop runs waits for the loop: it runs on until
// the program ends.
[[noreturn]] void wait_for_the_end() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(kStartFailureExit));
  ExitProcess(static_cast<UINT>(kStartFailureExit));
}

// No runtime (or one being uninstalled): its own dialog, with no main window.
void fail_missing_runtime(const std::string& reason) {
  if (g_failed) return;
  // No main window goes with this dialog.
  if (g_host != nullptr && g_host->window != nullptr) ShowWindow(g_host->window, SW_HIDE);
  trace("missing-runtime dialog");
  fail_with("the WebView2 runtime is not installed for this user:\n" + reason, [] { show_missing_runtime_dialog(); });
}

void show_failure_dialog(const std::string& text) {
  const std::wstring content = wide(text);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = g_host != nullptr && g_host->window != nullptr && IsWindowVisible(g_host->window) ? g_host->window : nullptr;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

// The "Error" dialog with `text`; `reason` to standard error.
void fail_with_text(const std::string& reason, const std::string& text) {
  if (g_failed) return;
  trace("error dialog: " + text);
  fail_with(reason, [text] { show_failure_dialog(text); });
}

// The task bar button's progress, when the shell offers it; taken again
// when the button is created anew (Explorer restarted), and given the
// batch's state again.
void take_taskbar(Host& host) {
  Ref<ITaskbarList3> taskbar;
  if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                 reinterpret_cast<void**>(taskbar.put()))) &&
      SUCCEEDED(taskbar->HrInit())) {
    host.taskbar = std::move(taskbar);
  }
  show_progress_again(host);
}

int creation_limit_ms() {
#ifdef MIVORA_TEST_HOOKS
  // A test build's tests wait less for a runtime that never answers.
  if (const wchar_t* limit = _wgetenv(L"MIVORA_TEST_CREATION_LIMIT_MS"); limit != nullptr && _wtoi(limit) > 0) {
    return _wtoi(limit);
  }
#endif
  return kCreationLimitMs;
}

// ---------------------------------------------------------------------------
// The windows: the main window, and a message-only one for posted work.

Size frame_at_dpi(HWND window, DWORD style, UINT& dpi);
Size least_client(UINT dpi);
void set_icons_for_dpi(HWND window, UINT dpi);

LRESULT main_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == g_taskbar_created && g_taskbar_created != 0 && g_host != nullptr) {
    take_taskbar(*g_host);
    return 0;
  }
  switch (message) {
    case WM_SIZE:
      if (g_host != nullptr && g_host->controller) {
        // Hidden while minimised: the view stops drawing and its timers slow down.
        g_host->controller->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
        if (wparam != SIZE_MINIMIZED) resize_web_view(*g_host);
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // Or a <select> would open where the window used to be.
      if (g_host != nullptr && g_host->controller) g_host->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      set_icons_for_dpi(window, HIWORD(wparam));
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      // Never smaller than the page stays usable in: two cards of the list
      // and every control in sight.
      UINT dpi = 96;
      const Size frame = frame_at_dpi(window, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), dpi);
      const Size least = least_client(dpi);
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = {least.width + frame.width, least.height + frame.height};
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
    case WM_QUERYENDSESSION:
      // Signing out or shutting down while a batch runs: the system is asked
      // to wait, and tells the person why; "anyway" ends the batch below.
      if (g_host != nullptr && g_host->state->batch_running.load()) {
        ShutdownBlockReasonCreate(window, L"Converting videos");
        trace("shutdown blocked: a batch runs");
        return FALSE;
      }
      ShutdownBlockReasonDestroy(window);
      return TRUE;
    case WM_ENDSESSION:
      // The session ends: as closing does (the batch stopped, its partial
      // output removed); cancelled, nothing holds it any more.
      if (wparam != FALSE) end_program(0);
      ShutdownBlockReasonDestroy(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// No exception leaves a window procedure (the system's code is below it):
// one that reaches here ends the program on its fatal path.
template <typename Fn>
LRESULT guarded(Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    fail_soon(std::string("an internal error occurred (") + e.what() + ")");
  } catch (...) {
    fail_soon("an internal error occurred");
  }
  return 0;
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return guarded([&] { return main_window_message(window, message, wparam, lparam); });
}

LRESULT message_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
#ifdef MIVORA_TEST_HOOKS
  // A test build's tests make a posted task fail with an exception.
  static const UINT test_throw = RegisterWindowMessageW(L"Mivora.TestThrow");
  if (message == test_throw) {
    post_to_main([] { throw std::runtime_error("a test's exception"); });
    return 0;
  }
#endif
  if (message == kRunPosted) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
    (*fn)();
    return 0;
  }
  if (message == WM_TIMER && wparam == kStopBatchTimer && g_host != nullptr) {
    on_stop_batch_timer(*g_host);
    return 0;
  }
  if (message == WM_TIMER && wparam == kCreationWatchdog) {
    KillTimer(window, kCreationWatchdog);
    if (g_host != nullptr && !g_host->controller && !g_ending) {
      fail_now("the WebView2 runtime did not answer within " + std::to_string((creation_limit_ms() + 999) / 1000) +
               " seconds");
    }
    return 0;
  }
  if (message == WM_TIMER) {
    auto delayed = g_delayed.find(wparam);
    KillTimer(window, wparam);
    if (delayed != g_delayed.end()) {
      auto fn = std::move(delayed->second);
      g_delayed.erase(delayed);
      fn();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return guarded([&] { return message_window_message(window, message, wparam, lparam); });
}

HWND create_message_window(HINSTANCE instance) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = message_window_proc;
  type.hInstance = instance;
  type.lpszClassName = kMessageClass;
  if (RegisterClassExW(&type) == 0) fail_start("the message window's class could not be registered", HRESULT_FROM_WIN32(GetLastError()));
  HWND window = CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window == nullptr) fail_start("the message window could not be created", HRESULT_FROM_WIN32(GetLastError()));
  return window;
}

// Per-monitor DPI awareness, asked for at run time (the manifest has no DPI
// entry): the per-monitor v2 context where the system has it (Windows 10
// 1703 on), else per-monitor awareness (8.1 on), else system awareness; on a
// system with none of them the window is scaled by the system instead.
void become_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using SetAwareness = HRESULT(WINAPI*)(int);
  using SetAware = BOOL(WINAPI*)();
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (set != nullptr && set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  if (HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    auto set_awareness =
        reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    constexpr int kPerMonitorAware = 2;  // PROCESS_PER_MONITOR_DPI_AWARE
    if (set_awareness != nullptr && SUCCEEDED(set_awareness(kPerMonitorAware))) return;
  }
  auto set_aware = reinterpret_cast<SetAware>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
  if (set_aware != nullptr) set_aware();
}

UINT window_dpi(HWND window);

// The window's icons drawn for its DPI (the caption's small one, the task
// bar's and Alt+Tab's large one) from the sizes the program file holds,
// scaled down from a larger one, never up from a smaller one; the icons they
// replace are destroyed.
void set_icons_for_dpi(HWND window, UINT dpi) {
  using MetricsForDpi = int(WINAPI*)(int, UINT);
  static const auto metrics = reinterpret_cast<MetricsForDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  const auto metric = [dpi](int index) {
    if (metrics != nullptr) return metrics(index, dpi);
    return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(window_dpi(nullptr)));
  };
  // Version 6 of the common controls (the manifest's) has it; the import
  // library mingw-w64 ships does not.
  using LoadScaled = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
  static const auto load_scaled = reinterpret_cast<LoadScaled>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "LoadIconWithScaleDown")));
  HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const auto& [which, width, height] : {std::tuple{ICON_SMALL, SM_CXSMICON, SM_CYSMICON},
                                            std::tuple{ICON_BIG, SM_CXICON, SM_CYICON}}) {
    HICON icon = nullptr;
    if (load_scaled == nullptr ||
        FAILED(load_scaled(instance, MAKEINTRESOURCEW(kIconId), metric(width), metric(height), &icon))) {
      // Common controls before version 6 (no scaling down): the nearest image.
      icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON, metric(width), metric(height), 0));
    }
    if (icon == nullptr) continue;
    if (auto old = reinterpret_cast<HICON>(SendMessageW(window, WM_SETICON, static_cast<WPARAM>(which),
                                                        reinterpret_cast<LPARAM>(icon)))) {
      DestroyIcon(old);
    }
  }
}

// The title bar as dark as the page, where the system can draw it so (the
// attribute's number before Windows 10 20H1 was 19).
void use_dark_title_bar(HWND window) {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dwm == nullptr) return;
  auto set = reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  const BOOL dark = TRUE;
  constexpr DWORD kImmersiveDarkMode = 20, kImmersiveDarkModeBefore20H1 = 19;
  if (set != nullptr && FAILED(set(window, kImmersiveDarkMode, &dark, sizeof dark))) {
    set(window, kImmersiveDarkModeBefore20H1, &dark, sizeof dark);
  }
}

UINT system_dpi() { return window_dpi(nullptr); }

// A window's DPI, or the system's for no window.
UINT window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)();
  using GetWindowDpi = UINT(WINAPI*)(HWND);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (window != nullptr) {
    auto get = reinterpret_cast<GetWindowDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    if (get != nullptr) return get(window);
  }
  auto get = reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
  if (get != nullptr) return get();
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Sizes the window so that its client area is 1000 x 720 logical pixels at
// the DPI of the monitor it is on, its frame measured for that DPI too, as
// far as the monitor's work area (the screen without the task bar) has room;
// then moves it inside that work area.
// What the frame of a window of `style` adds to its client area (both sides
// together) at the window's DPI, which goes to `dpi`.
Size frame_at_dpi(HWND window, DWORD style, UINT& dpi) {
  using GetDpi = UINT(WINAPI*)(HWND);
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto get_dpi = reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
  auto adjust = reinterpret_cast<AdjustForDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")));
  dpi = get_dpi != nullptr ? get_dpi(window) : 0;
  if (dpi == 0) dpi = system_dpi();
  RECT frame{0, 0, 0, 0};
  if (adjust != nullptr) {
    adjust(&frame, style, FALSE, 0, dpi);
  } else {
    AdjustWindowRectEx(&frame, style, FALSE, 0);
  }
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// The page's smallest usable size (kMinimumClient) in pixels at `dpi`.
Size least_client(UINT dpi) {
  return {static_cast<int>((kMinimumClient.width * dpi + 48) / 96), static_cast<int>((kMinimumClient.height * dpi + 48) / 96)};
}

void fit_window_to_dpi(HWND window, DWORD style) {
  UINT dpi = 96;
  const Size extra = frame_at_dpi(window, style, dpi);
  const PixelSize wanted = client_size_for_dpi(dpi);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT placed{};
  GetWindowRect(window, &placed);
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    monitor.rcWork = {placed.left, placed.top, placed.left + wanted.width + extra.width,
                      placed.top + wanted.height + extra.height};
  }
  const RECT& work = monitor.rcWork;
  const Size least = least_client(dpi);
  const Size client = client_size_in_work_area({wanted.width, wanted.height}, extra,
                                               {work.right - work.left, work.bottom - work.top}, least);
  const Box box = moved_into({placed.left, placed.top, placed.left + client.width + extra.width,
                              placed.top + client.height + extra.height},
                             {work.left, work.top, work.right, work.bottom});
  SetWindowPos(window, nullptr, box.left, box.top, box.right - box.left, box.bottom - box.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND create_main_window(HINSTANCE instance) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = main_window_proc;
  type.hInstance = instance;
  type.lpszClassName = kWindowClass;
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The icons come with the window's DPI, once it exists (set_icons_for_dpi).
  // The page's own background, until the view paints its first frame.
  type.hbrBackground = CreateSolidBrush(RGB(kPageBackground.red, kPageBackground.green, kPageBackground.blue));
  if (RegisterClassExW(&type) == 0) fail_start("the window's class could not be registered", HRESULT_FROM_WIN32(GetLastError()));

  // The view's window is a child: the frame never paints over it.
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const PixelSize first = client_size_for_dpi(system_dpi());
  HWND window = CreateWindowExW(0, kWindowClass, L"Mivora", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, first.width,
                                first.height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) fail_start("the window could not be created", HRESULT_FROM_WIN32(GetLastError()));
  fit_window_to_dpi(window, kStyle);
  set_icons_for_dpi(window, window_dpi(window));
  use_dark_title_bar(window);
  return window;
}

// Where the web view keeps its data: %LOCALAPPDATA%\Telvaro (the runtime's
// default, beside the program, is not writable under Program Files), unless
// the platform's override names another.
std::wstring user_data_folder() {
  if (auto folder = user_data_folder_override()) return *folder;
  PWSTR local = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local))) {
    fail_start("the local application data folder could not be found");
  }
  std::wstring folder = std::wstring(local) + L"\\" + L"Telvaro";
  CoTaskMemFree(local);
  return folder;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  auto* posted = new std::function<void()>(std::move(fn));
  if (g_host == nullptr || !PostMessageW(g_host->messages, kRunPosted, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
    write_stderr("mivora: cannot post to the window's thread\n");
  }
}

void post_after(unsigned delay_ms, std::function<void()> fn) {
  const UINT_PTR id = g_next_delayed++;
  g_delayed.emplace(id, std::move(fn));
  SetTimer(g_host->messages, id, delay_ms, nullptr);
}

void note(const std::string& line) { write_stderr("mivora: " + line + "\n"); }

void trace(const std::string& line) {
#ifdef MIVORA_TEST_HOOKS
  write_stderr("mivora-test: " + line + "\n");
#else
  (void)line;
#endif
}

std::optional<int> test_document_status() {
#ifdef MIVORA_TEST_HOOKS
  static int asked = 0;
  ++asked;
  if (const wchar_t* wanted = _wgetenv(L"MIVORA_TEST_DOCUMENT_STATUS"); wanted != nullptr && _wtoi(wanted) > 0) {
    const wchar_t* from = wcschr(wanted, L'@');
    if (from == nullptr || asked >= _wtoi(from + 1)) return _wtoi(wanted);
  }
#endif
  return std::nullopt;
}

bool program_ending() { return g_ending; }

void fail_now(const std::string& what_failed, std::optional<HRESULT> result) {
  fail_with_text(what_failed + (result ? " (" + hresult_text(*result) + ")" : std::string()),
                 failure_dialog_text(what_failed, result));
}

void fail_start(const std::string& what_failed, std::optional<HRESULT> result) {
  fail_now(what_failed, result);
  // A dialog of the page's was open (the queue holds the "Error" dialog until
  // it closes): the loop runs on until then.
  wait_for_the_end();
}

void fail_soon(const std::string& what_failed, std::optional<HRESULT> result) {
  if (g_failed || g_ending) return;
  g_ending = true;  // from here on the page's calls are not taken
  post_to_main([what_failed, result] { fail_now(what_failed, result); });
}

void end_program(int exit_code) {
  g_ending = true;
  if (g_host != nullptr) {
    // The web view first: its browser process is told to go.
    if (g_host->controller) g_host->controller->Close();
    // The encoder is killed and the worker removes its partial output; the
    // job object would end the encoder too, but leave that file behind.
    end_batch_now(*g_host, kPartialCleanupLimit);
  }
  kill_all_children();
  // Then at once: no destructor runs, no other thread is waited for.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  ExitProcess(static_cast<UINT>(exit_code));
}

void creation_finished() {
  if (g_host != nullptr) KillTimer(g_host->messages, kCreationWatchdog);
}

namespace {

// The start's attempts so far (environment and controller together) and when
// the first began (GetTickCount64); begun anew when the view is recreated.
int g_attempts = 0;
unsigned long long g_first_attempt = 0;

void start_environment();

// Creating the environment, then the controller (web_view.cpp).
void start_environment() {
  if (g_ending) return;
  ++g_attempts;
  auto created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (g_ending) return S_OK;
        if (FAILED(result) || environment == nullptr) {
          creation_failed(FAILED(result) ? result : E_POINTER, "the WebView2 runtime could not be started");
          return S_OK;
        }
        g_host->environment = Ref<ICoreWebView2Environment>::share(environment);
        create_web_view(*g_host);
        return S_OK;
      });
  const HRESULT started = create_environment(*g_runtime, g_data_folder, created.get());
  if (FAILED(started)) creation_failed(started, "the WebView2 runtime could not be loaded");
}

void begin_creation() {
  g_attempts = 0;
  g_first_attempt = GetTickCount64();
  // A runtime that never answers ends the start, not a window left waiting.
  SetTimer(g_host->messages, kCreationWatchdog, static_cast<UINT>(creation_limit_ms()), nullptr);
  start_environment();
}

}  // namespace

void creation_failed(HRESULT result, const std::string& what_failed) {
  if (g_ending) return;
  const CreationStep step =
      next_creation_step(result, g_attempts, static_cast<long long>(GetTickCount64() - g_first_attempt));
  const std::string folder = utf8_for_display(g_data_folder);
  switch (step.answer) {
    case CreationAnswer::retry:
      // From a new environment: the one before may belong to a runtime
      // version that an update has since removed.
      trace("creation failed with " + hresult_text(result) + ", again in " + std::to_string(step.delay_ms) + " ms");
      g_host->controller = Ref<ICoreWebView2Controller>();
      g_host->view = Ref<ICoreWebView2>();
      g_host->environment = Ref<ICoreWebView2Environment>();
      post_after(static_cast<unsigned>(step.delay_ms), [] { start_environment(); });
      return;
    case CreationAnswer::missing_runtime: {
      // The dialog is modal: shown after the runtime's handler has returned.
      g_ending = true;
      const std::string reason = "the runtime cannot be used (" + hresult_text(result) + ")";
      post_to_main([reason] { fail_missing_runtime(reason); });
      return;
    }
    case CreationAnswer::other_instance:
    case CreationAnswer::fail: {
      g_ending = true;
      const std::string reason = what_failed + " (" + hresult_text(result) + ")" +
                                 (step.answer == CreationAnswer::other_instance
                                      ? ": another browser process with other options or another runtime version "
                                        "holds the data folder " + folder
                                      : std::string());
      const std::string text = creation_failure_text(step.answer, result, what_failed, folder);
      post_to_main([reason, text] { fail_with_text(reason, text); });
      return;
    }
  }
}

void recreate_web_view() {
  if (g_ending || g_host == nullptr || g_runtime == nullptr) return;
  Host& host = *g_host;
  host.recreated_at = GetTickCount64();
  host.restarting_page = true;
  if (host.controller) host.controller->Close();  // refused by a browser process that is gone
  host.view = Ref<ICoreWebView2>();
  host.controller = Ref<ICoreWebView2Controller>();
  host.environment = Ref<ICoreWebView2Environment>();
  begin_creation();
}

int run() {
  // Libraries loaded on demand come from the system folder only.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The shared state first, before anything else can run; then the platform.
  static Host host;
  g_host = &host;
  g_handler_failed = [](const char* what) { fail_soon(std::string("an internal error occurred (") + what + ")"); };
  deliver_events_through_main(host);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(com)) {
    fail_start("COM could not be initialised", com);
  }
  become_dpi_aware();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  host.messages = create_message_window(instance);

  // The web view's runtime, before any window exists: without it the start
  // ends in the runtime's error dialog.
  RuntimeSearch search = find_runtime();
  if (!search.runtime) {
    fail_missing_runtime(search.problem);
    wait_for_the_end();
  }
  static const Runtime runtime = *search.runtime;
  g_runtime = &runtime;
  g_data_folder = user_data_folder();

  // The dark window at once, while the runtime starts.
  g_taskbar_created = RegisterWindowMessageW(L"TaskbarButtonCreated");
  host.window = create_main_window(instance);
  // Explorer runs at another integrity level than an elevated Mivora: its
  // message that the button exists (again) is let through.
  if (g_taskbar_created != 0) ChangeWindowMessageFilterEx(host.window, g_taskbar_created, MSGFLT_ALLOW, nullptr);
  ShowWindow(host.window, SW_SHOWDEFAULT);
  UpdateWindow(host.window);
  take_taskbar(host);

  // The runtime's own background until the page paints (hexadecimal AARRGGBB).
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", wide(default_background_variable(kPageBackground)).c_str());
  begin_creation();

  MSG message;
  while (true) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) fail_start("the window's message loop failed", HRESULT_FROM_WIN32(GetLastError()));
    if (got == 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  end_program(0);
}

}  // namespace mivora::shell
