// Events to the page: queued from any thread, delivered on the UI thread.
#include "events.h"

#include <utility>

#include "program.h"
#include "text.h"

namespace mivora::shell {

namespace {

// The batch on the task bar button: its overall progress, red once a file
// failed. At its end the button flashes if the window is not in front, the
// page that started the batch is still there to show the result, and no
// dialog of the program's own is in front instead.
void set_taskbar_progress(Host& host) {
  const bool failed = host.progress.failed();
  if (host.taskbar) {
    host.taskbar->SetProgressState(host.window, failed ? TBPF_ERROR : TBPF_NORMAL);
    host.taskbar->SetProgressValue(host.window, host.progress.completed(), host.progress.total());
  }
  trace("taskbar: " + std::string(failed ? "error " : "normal ") + std::to_string(host.progress.completed()) + "/" +
        std::to_string(host.progress.total()));
}

void show_batch_on_taskbar(Host& host) {
  if (host.progress.running()) return set_taskbar_progress(host);
  if (!host.progress.take_finished()) return;
  if (host.taskbar) host.taskbar->SetProgressState(host.window, TBPF_NOPROGRESS);
  trace("taskbar: none");
  const bool page_live = host.view && host.page_loaded && !host.restarting_page && !program_ending() &&
                         host.batch_document == host.document;
  if (page_live && !host.dialogs.showing() && GetForegroundWindow() != host.window) {
    FLASHWINFO flash{sizeof flash, host.window, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
    trace("taskbar: flash");
  }
}

void flush_events(Host& host) {
  auto events = host.events.take();
  for (const auto& event : events) host.progress.on_event(event.name, event.payload_json);
  show_batch_on_taskbar(host);
  const std::string text = events_message(delivery_text(events, host.subscriptions, host.document));
  if (!text.empty()) post_to_page(host, text);
}

}  // namespace

void show_progress_again(Host& host) {
  if (host.progress.running()) set_taskbar_progress(host);
}

void post_to_page(Host& host, const std::string& json_text) {
  // As JSON the page receives as data, never as script source.
  if (host.view) host.view->PostWebMessageAsJson(wide(json_text).c_str());
}

void deliver_events_through_main(Host& host) {
  host.post_to_ui = post_to_main;
  host.flush_events = [&host] { flush_events(host); };
}

}  // namespace mivora::shell
