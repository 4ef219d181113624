#pragma once

// What the parts of the Windows program share: one Host, created at start-up.
// WebView2 and the window are touched on the first thread only (the "UI
// thread"); other threads reach it through post_to_main.

#include <windows.h>

#include <WebView2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <mivora/app_state.h>

#include "com.h"
#include "command_thread.h"
#include "page_events.h"
#include "webview2_messages.h"

namespace mivora::shell {

// Every request to the page's origin (kWebView2Origin, the custom-scheme origin
// in its plain form) is answered by the host; none leaves the program.
inline constexpr const wchar_t* kPageRequests = L"http://mivora.localhost/*";

struct Host {
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::string origin{kWebView2Origin};

  HWND window = nullptr;
  HWND messages = nullptr;  // the message-only window that takes post_to_main
  Ref<ICoreWebView2Environment> environment;
  Ref<ICoreWebView2Controller> controller;
  Ref<ICoreWebView2> view;

  // UI thread only.
  std::uint64_t document = 0;  // documents the view has started so far
  bool page_loaded = false;    // the first document finished loading
  bool crash_notice_shown = false;
  std::uint64_t stop_up_to = 0;  // stop_batch asks again for documents up to this one
  Subscriptions subscriptions;

  EventQueue events;
  CommandThread commands;
  // The files of the last batch a page started. Command thread only.
  std::vector<std::string> batch_files;
  // The document that started the last batch. Written on the command thread.
  std::atomic<std::uint64_t> batch_document{0};
};

// Runs `fn` on the UI thread in a later turn of its message loop (also when
// called on the UI thread: never at once). Any thread.
void post_to_main(std::function<void()> fn);

}  // namespace mivora::shell
