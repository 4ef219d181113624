#pragma once

#include <string>

#include "host.h"

namespace mivora::shell {

// Makes the events that post_event (page_batch.h) queues reach the page: all
// events queued before the next turn of the UI thread's loop go to the page
// together, in one message, in the order they were queued. Called once at
// start-up.
void deliver_events_through_main(Host& host);

// Gives the task bar button the running batch's progress again (the button
// was created anew).
void show_progress_again(Host& host);

// Sends `json_text` to the page (a reply or a batch of events).
void post_to_page(Host& host, const std::string& json_text);

}  // namespace mivora::shell
