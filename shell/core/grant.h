#pragma once

#include <string>
#include <string_view>

#include "operations.h"

namespace mivora::shell {

// How the bridge treats `name`, as the operation table says.
Access access_for(std::string_view name);

// The refusal texts the page sees.
std::string not_allowed_text(std::string_view name);  // "Command X not allowed by ACL"
std::string not_found_text(std::string_view name);    // "Command X not found"

// Whether the opener may open `url`: it must match "mailto:*", "tel:*",
// "http://*" or "https://*", the scheme in any case ("HTTPS://x" matches).
bool url_allowed(std::string_view url);
// `url` with its scheme (the text before the first ':') in lower case, the
// form every handler knows; the rest unchanged.
std::string lower_case_scheme(std::string_view url);
std::string url_refused_text(std::string_view url);  // "Not allowed to open url " + url

// Whether a page at `uri` belongs to `origin` (scheme://host[:port]).
bool same_origin(std::string_view uri, std::string_view origin);

}  // namespace mivora::shell
