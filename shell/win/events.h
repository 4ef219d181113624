#pragma once

#include <cstdint>
#include <string>

#include <mivora/event_sink.h>

#include "host.h"

namespace mivora::shell {

// Queues an event for the page of `document`. Any thread. All events queued
// before the next turn of the UI thread's loop go to the page together, in one
// message, in the order they were queued.
void post_event(Host& host, std::string name, std::string payload_json, std::uint64_t document);

// The engine's event sink for a batch that the page of `document` started.
EventSink page_sink(Host& host, std::uint64_t document);

// Sends `json_text` to the page (a reply or a batch of events).
void post_to_page(Host& host, const std::string& json_text);

}  // namespace mivora::shell
