#pragma once

// What both desktop hosts decide the same way: how large the first window is
// on the screen it opens on, what a failure of the web view's processes
// leads to, and the text of the "Error" dialog that ends the program.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mivora::shell {

// ---------------------------------------------------------------------------
// The first window's size.

struct Size {
  int width, height;
};

// The smallest client area the page stays usable in (logical pixels), and so
// the smallest the window can be made: every control in sight, and two cards
// of the list with room to spare. Below 768 pixels of width the page puts its
// settings under each other, which would take about 120 pixels more height.
inline constexpr Size kMinimumClient{768, 520};

// The client area of the first window: `wanted` where it fits with its frame
// (`frame`: what the frame adds to the client, both sides together) inside
// the monitor's work area `work`; otherwise as large as fits, but never below
// `minimum` (a work area smaller than that gets a window larger than itself
// rather than an unusable page). All in the same pixels.
Size client_size_in_work_area(Size wanted, Size frame, Size work, Size minimum);

struct Box {
  int left, top, right, bottom;
};

// A window's outer rectangle moved, not resized, so that it lies inside
// `work`; where it is larger than `work`, its top left corner is the work
// area's (the title bar stays reachable).
Box moved_into(Box window, Box work);

// ---------------------------------------------------------------------------
// Failures of the web view's processes.

enum class ViewFailure {
  render_unresponsive,  // the page's process is busy (reported again every few seconds)
  render_exited,        // the page's process ended: the page is gone
  browser_exited,       // the web view's own (browser) process ended: the view is gone
  other_process,        // a frame's, the GPU's or a utility process: the runtime restarts it
  page_failed,          // the page's own document failed to load (an error status, not a cancel)
};

enum class FailureAction {
  ignore,              // noted, nothing changes
  reload_with_notice,  // the batch stops, the page reloads, the person is told
  recreate_view,       // the batch stops, the web view is created anew, the person is told
  fatal,               // the program ends with the "Error" dialog
};

struct ViewCondition {
  bool page_loaded = false;     // the first document finished loading
  bool restarting = false;      // the page is being reloaded or the view recreated after a failure
  bool recreated_recently = false;  // the view was recreated within kRecreateWindow
};

// A second browser-process exit within this time of a recreated view ends the program.
inline constexpr auto kRecreateWindow = std::chrono::minutes(1);

// What a host does on `failure` in `condition`.
FailureAction failure_action(ViewFailure failure, ViewCondition condition);

// The "Error" dialog's text for a failure that ends the program: what failed,
// and the code the system or the web view gave for it, if any.
std::string failure_dialog_text(std::string_view what_failed, std::optional<std::int32_t> result);

// What the notice says after the view was restarted (reloaded or recreated).
std::string restart_notice_text(bool batch_was_running);
inline constexpr std::string_view kRestartNoticeTitle = "The window's view stopped unexpectedly and was restarted.";

}  // namespace mivora::shell
