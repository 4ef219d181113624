#pragma once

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

}  // namespace mivora::shell
