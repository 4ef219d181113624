#pragma once

#include <cstddef>

#include <mivora/event_sink.h>

namespace mivora::shell {

// `sink`, and the batch's progress on the program's launcher in the dock or
// task bar, for a batch of `files` entries: the share of it converted and the
// number of files left, through the com.canonical.Unity.LauncherEntry signal
// on the session bus that docks and task bars listen to. At most a few
// updates a second; cleared when the batch ends. Without a session bus
// nothing is sent. Any thread.
EventSink with_launcher_progress(std::size_t files, EventSink sink);

// Clears the launcher's progress if a batch showed it and did not end, and
// waits until that is sent: for a program that ends mid-batch. Any thread.
void clear_launcher_progress();

}  // namespace mivora::shell
