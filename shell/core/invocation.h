#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "operations.h"
#include "reply.h"

namespace mivora::shell {

// One call from the page that may run.
struct Invocation {
  std::string cmd;
  Operation operation;
  Access access;  // app_command or granted
  nlohmann::json args;  // always an object
};

// Either the call to run or the error text to answer with.
struct Decoded {
  std::optional<Invocation> call;
  std::string error;
};

// Decodes one message of the page's bridge. The bridge's own script, which
// runs in a script world of its own where the page's scripts cannot reach,
// sends {"mainFrame": bool, "url": text, "request": text}: whether the sender
// is the main frame, its address, and the page's JSON text {"cmd": name,
// "args": {...}}.
//
// The checks come in this order, so that what a refused caller learns does
// not depend on its arguments: the message's form; the sender, which must be
// the main frame at an address of `app_origin` while the view shows
// `view_uri` of that origin (otherwise every name is "not allowed by ACL");
// the name ("not found", or "not allowed by ACL" for a known name that is not
// granted); and only then the argument object.
Decoded decode_invocation(std::string_view message, std::string_view app_origin, std::string_view view_uri);

// The reply's JSON text for the bridge's script: {"ok": value} or {"error": text}.
std::string reply_text(const Reply& reply);

}  // namespace mivora::shell
