#pragma once

#include <chrono>
#include <cstdint>

#include <webkit2/webkit2.h>

#include "host.h"

namespace mivora::shell {

// Puts the page's bridge into `content`: window.mivora in the page's top frame,
// the message handler in the bridge's own script world, and the handler that
// answers each invocation. False when the handler cannot be registered.
bool install_bridge(Host& host, WebKitUserContentManager* content);

// Stops the running batch if a document up to `last_document` started it:
// skips its files that have not started and cancels the file being
// converted. Asks again until that batch has ended, so no timing can lose the
// request; a batch that a later document starts is left alone.
void stop_batch(Host& host, std::uint64_t last_document);

// Removes the last batch's files from the queue: the worker skips those it
// has not reached. Any thread.
void skip_batch_files(Host& host);

// For a program that is ending: stops the running batch at once, kills every
// child, and waits up to `limit` for the worker to have removed the partial
// output of the file it was converting. Any thread.
void end_batch_now(Host& host, std::chrono::milliseconds limit);

}  // namespace mivora::shell
