#include "host_policy.h"

#include <algorithm>

#include "identity.h"
#include "webview2_host.h"

namespace mivora::shell {

Size client_size_in_work_area(Size wanted, Size frame, Size work, Size minimum) {
  auto fit = [](int want, int extra, int room, int least) {
    return std::max(std::min(want, room - extra), std::min(least, want));
  };
  return {fit(wanted.width, frame.width, work.width, minimum.width),
          fit(wanted.height, frame.height, work.height, minimum.height)};
}

Box moved_into(Box window, Box work) {
  auto place = [](int start, int length, int low, int high) {
    // Past the far edge first, then never before the near one.
    return std::max(std::min(start, high - length), low);
  };
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  const int left = place(window.left, width, work.left, work.right);
  const int top = place(window.top, height, work.top, work.bottom);
  return {left, top, left + width, top + height};
}

FailureAction failure_action(ViewFailure failure, ViewCondition condition) {
  switch (failure) {
    case ViewFailure::render_unresponsive:
    case ViewFailure::other_process:
      return FailureAction::ignore;
    case ViewFailure::render_exited:
      // Before the page ever loaded, or again while it comes back, the view
      // cannot be trusted to come back at all.
      if (!condition.page_loaded || condition.restarting) return FailureAction::fatal;
      return FailureAction::reload_with_notice;
    case ViewFailure::browser_exited:
      if (!condition.page_loaded || condition.restarting || condition.recreated_recently) return FailureAction::fatal;
      return FailureAction::recreate_view;
    case ViewFailure::page_failed:
      // The host serves the document itself: reloading would only fail again.
      return FailureAction::fatal;
  }
  return FailureAction::fatal;
}

std::string failure_dialog_text(std::string_view what_failed, std::optional<std::int32_t> result) {
  std::string text = std::string(kProductName) + " cannot go on: " + std::string(what_failed) + ".";
  if (result) text += "\n\nError code: " + hresult_text(*result);
  return text;
}

std::string restart_notice_text(bool batch_was_running) {
  return batch_was_running ? "The batch that was running has been stopped. Add the files again to convert them."
                           : "The list of files was cleared. Add the files again to convert them.";
}

}  // namespace mivora::shell
