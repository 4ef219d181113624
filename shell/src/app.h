#pragma once

namespace mivora::shell {

// Exit code of a failed start (no display, no web view).
inline constexpr int kStartFailureExit = 101;

// What the program was started with that it heeds: nothing, except in the
// automation build, where WebKitWebDriver passes --automation.
struct LaunchOptions {
  bool automation = false;
  // Print "first-invoke <µs of the monotonic clock>" once the page's first
  // invocation is answered (for the start-up benchmark).
  bool report_startup = false;
};

// The start sequence, then the window's event loop. Returns only on a start
// failure (with kStartFailureExit); closing the window ends the process.
int run(const LaunchOptions& options);

}  // namespace mivora::shell
