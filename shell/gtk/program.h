#pragma once

#include <string>

namespace mivora::shell {

// Exit code of a failed start (no display, no web view).
inline constexpr int kStartFailureExit = 101;

// What the program was started with that it heeds: nothing, except in the
// automation build, where the tests pass these.
struct LaunchOptions {
  bool automation = false;  // --automation: WebKitWebDriver may drive the view
  // --report-startup: print "first-invoke <µs of the monotonic clock>" once the
  // page's first invocation is answered (for the start-up benchmark).
  bool report_startup = false;
  // --hold-assets: never answer the page's requests, so the window shows what
  // it paints before the page arrives.
  bool hold_assets = false;
  // --throw-when-loaded: a WebKit signal handler throws once the page has
  // loaded, to show the program ends on its fatal path.
  bool throw_when_loaded = false;
  // --fail-document: the page's document is answered with an error, to show
  // the person is told.
  bool fail_document = false;
};

// The start sequence, then the window's event loop. Returns only on a start
// failure (with kStartFailureExit); closing the window ends the process.
int run(const LaunchOptions& options);

// Ends the program at start: as fail_fatal.
[[noreturn]] void fail_start(const std::string& reason);

// The fatal path: the reason to standard error, the page's calls refused from
// now on, the batch stopped (its encoder killed, its partial output removed),
// the "Error" dialog saying what failed (where there is a display), then exit
// code 101. Any thread; the first failure is the one told.
[[noreturn]] void fail_fatal(const std::string& reason);

}  // namespace mivora::shell
