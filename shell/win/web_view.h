#pragma once

#include "host.h"

namespace mivora::shell {

// Creates the web view in host.window (the environment exists), sets it up
// and loads the page once its bridge script is installed. A failure goes to
// creation_failed, which tries again from a new environment or ends the start.
void create_web_view(Host& host);

// Fits the web view to the window's client area.
void resize_web_view(Host& host);

}  // namespace mivora::shell
