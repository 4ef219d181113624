#pragma once

#include <cstdint>

#include "host.h"

namespace mivora::shell {

// Takes one message from the page (WebMessageReceived of the top-level view):
// a call, answered with a reply message, or a drop of files. A message whose
// sender is not a document of the page's origin is ignored.
HRESULT on_page_message(Host& host, ICoreWebView2WebMessageReceivedEventArgs* args);

// Stops the running batch if a document up to `last_document` started it:
// skips its files that have not started and cancels the file being
// converted. Asks again until that batch has ended, so no timing can lose the
// request; a batch that a later document starts is left alone.
void stop_batch(Host& host, std::uint64_t last_document);

// The timer (on Host::messages) by which stop_batch asks again, and its handler.
inline constexpr UINT_PTR kStopBatchTimer = 1;
void on_stop_batch_timer(Host& host);

}  // namespace mivora::shell
