#pragma once

// What the parts of the Windows program share: one Host, created at start-up.
// WebView2 and the window are touched on the first thread only (the "UI
// thread"); other threads reach it through post_to_main.

#include <windows.h>

#include <WebView2.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <mivora/app_state.h>

#include "batch_progress.h"
#include "com.h"
#include "dialog_queue.h"
#include "page_batch.h"
#include "page_events.h"
#include "webview2_messages.h"

namespace mivora::shell {

// Every request to the page's origin (kWebView2Origin, the custom-scheme origin
// in its plain form) is answered by the host; none leaves the program.
inline constexpr const wchar_t* kPageRequests = L"http://mivora.localhost/*";

// The engine's side (state, command thread, event queue, the batch's files)
// is the shared PageBatch.
struct Host : PageBatch {
  std::string origin{kWebView2Origin};

  HWND window = nullptr;
  HWND messages = nullptr;  // the message-only window that takes post_to_main
  Ref<ICoreWebView2Environment> environment;
  Ref<ICoreWebView2Controller> controller;
  Ref<ICoreWebView2> view;
  Ref<ITaskbarList3> taskbar;  // when the shell offers one

  // UI thread only.
  std::uint64_t document = 0;  // documents the view has started so far
  bool page_loaded = false;    // the first document finished loading
  std::uint64_t page_navigation = 0;  // the id of the latest navigation to the page's own origin
  bool crash_notice_shown = false;
  bool restarting_page = false;  // reloading or recreating the view after a failure
  unsigned long long recreated_at = 0;  // GetTickCount64 when the view was last recreated, or 0
  std::uint64_t stop_up_to = 0;  // stop_batch asks again for documents up to this one
  Subscriptions subscriptions;
  DialogQueue dialogs;     // every dialog the host opens, one after another
  BatchProgress progress;  // what the task bar button shows
};

// Runs `fn` on the UI thread in a later turn of its message loop (also when
// called on the UI thread: never at once). Any thread.
void post_to_main(std::function<void()> fn);

}  // namespace mivora::shell
