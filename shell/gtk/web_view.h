#pragma once

#include <webkit2/webkit2.h>

#include "host.h"

namespace mivora::shell {

// The web context: the page's assets served under the program's own scheme.
WebKitWebContext* create_web_context(Host& host);

// The web view showing the page: the bridge, the page's background painted
// before it loads, a view that stays on the page's origin, opens no windows
// and does not zoom, drops handed to the page as paths, and a crashed web
// process replaced by a fresh page. `automation`: WebDriver drives the view.
// Ends the program when the view cannot be made.
WebKitWebView* create_web_view(Host& host, WebKitWebContext* context, bool automation);

}  // namespace mivora::shell
