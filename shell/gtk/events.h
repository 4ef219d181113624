#pragma once

#include <cstdint>
#include <string>

#include <mivora/event_sink.h>

#include "host.h"

namespace mivora::shell {

// Queues an event for the page of `document`. Any thread. All events queued
// before the next main-loop turn go to the page together, in one script call,
// in the order they were queued.
void post_event(Host& host, std::string name, std::string payload_json, std::uint64_t document);

// The engine's event sink for a batch that the page of `document` started.
EventSink page_sink(Host& host, std::uint64_t document);

}  // namespace mivora::shell
