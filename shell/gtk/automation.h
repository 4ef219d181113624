#pragma once

#include <webkit2/webkit2.h>

#include "host.h"

namespace mivora::shell {

// Lets WebKitWebDriver drive the view: only in the automation build, which
// the end-to-end tests run; the shipped program has none of this.
void allow_automation(Host& host, WebKitWebContext* context);

}  // namespace mivora::shell
