#pragma once

#include <cstdint>

#include <mivora/event_sink.h>

#include "batch_notice.h"
#include "host.h"

namespace mivora::shell {

// `sink`, and one desktop notification when the batch whose events pass
// through it ends while the window is not focused, unless the page of
// `document`, which started it, is gone (reloaded or crashed): that batch was
// stopped, not completed. Any thread.
EventSink with_batch_notification(Host& host, std::uint64_t document, EventSink sink);

// Shows `notice` through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), without waiting for it.
// Without a session bus or such a service nothing is shown and nothing fails.
void send_desktop_notification(const Notice& notice);

}  // namespace mivora::shell
