#pragma once

// What the parts of the desktop program share: one Host, created at start-up
// and handed to every signal handler as its user data.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mivora/app_state.h>

#include "page_batch.h"
#include "page_events.h"

namespace mivora::shell {

// The engine's side (state, command thread, event queue, the batch's files)
// is the shared PageBatch.
struct Host : PageBatch {
  std::string origin;  // the page's origin; the only one that may invoke

  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  // Main thread only.
  std::uint64_t document = 0;  // documents the view has committed so far
  std::atomic<bool> page_loaded{false};  // the first document finished loading (any thread reads)
  bool drag_inside = false;    // a drag is over the window
  bool view_had_focus = false; // the view had the keyboard focus when others covered the window
  bool crash_notice_shown = false;
  bool restarting_page = false;  // reloading after the web process ended
  std::atomic<bool> ending{false};  // on the fatal path: the page's calls are refused
  // The documents up to this one are gone (replaced or crashed): a batch
  // that one of them started was stopped, and nothing of it reaches the person.
  std::uint64_t pages_gone_through = 0;
  Subscriptions subscriptions;

  // Test hooks of the automation build.
  bool report_startup = false;  // print "first-invoke <µs>" once
  bool hold_assets = false;     // never answer the page's requests
  bool throw_when_loaded = false;  // throw from the load's signal handler once the page loaded
  bool fail_document = false;      // answer the page's document with an error
};

// Runs `fn` on the main thread in a later turn of the main loop (also when
// called on the main thread: never at once).
void post_to_main(std::function<void()> fn);

}  // namespace mivora::shell
