#pragma once

#include "host.h"

namespace mivora::shell {

// Creates the web view in host.window (the environment exists), sets it up
// and loads the page once its bridge script is installed. Tried again on the
// failures of a closing browser process until kCreationRetryLimitMs after
// `first_attempt` (GetTickCount64; 0: now); another failure ends the program
// with the "Error" dialog (fail_soon).
void create_web_view(Host& host, unsigned long long first_attempt = 0);

// Fits the web view to the window's client area.
void resize_web_view(Host& host);

}  // namespace mivora::shell
