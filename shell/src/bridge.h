#pragma once

#include <webkit2/webkit2.h>

#include "host.h"

namespace mivora::shell {

// Puts the page's bridge into `content`: window.mivora in the page's top frame,
// the message handler in the bridge's own script world, and the handler that
// answers each invocation. False when the handler cannot be registered.
bool install_bridge(Host& host, WebKitUserContentManager* content);

// Stops the batch that the page started, if one runs: skips its files that
// have not started and cancels the file being converted. Asks again until the
// batch has ended, so no timing can lose the request.
void stop_batch(Host& host);

}  // namespace mivora::shell
