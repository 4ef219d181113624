#pragma once

#include "host.h"

namespace mivora::shell {

// Makes the events that post_event (page_batch.h) queues reach the page: all
// events queued before the next main-loop turn go to the page together, in
// one script call, in the order they were queued. Called once at start-up.
void deliver_events_through_main(Host& host);

}  // namespace mivora::shell
